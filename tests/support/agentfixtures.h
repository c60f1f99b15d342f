#pragma once

#include <QString>

// Expected texts for the template agents' tests.
namespace agentfixtures {

// The human-resources "Job Description Generator" prompt, with `valueLines` (the form's entries,
// one a line, in form order) between its head and its structure.
QString jobDescriptionPrompt(const QString &valueLines);

// The marketing "Slogan Generator" prompt, with `valueLines` between its category line and its
// structure.
QString sloganPrompt(const QString &valueLines);

} // namespace agentfixtures
