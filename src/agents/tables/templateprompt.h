#pragma once

#include "templateagent.h"

#include <QHash>
#include <QString>

// Turns an agent's template and the entered values into the one prompt a template screen sends.
namespace templateprompt {

// The introduction; a blank line; `titleLabel` ("Category: " or "Agent: ") and `title`; one line
// "<label>: <value>" per field of `agent`, in form order, that has an entry in `inputs` (an
// emptied field keeps its line; a field never edited has none); a blank line; "Structure:" and
// the numbered steps; a blank line; "Tone guidelines:" and the "- " guidelines; a blank line; the
// closing. Values entered for fields the agent does not have are left out. No agent: empty.
QString buildPrompt(const TemplateAgent *agent, const QString &titleLabel, const QString &title,
                    const QHash<QString, QString> &inputs);

} // namespace templateprompt
