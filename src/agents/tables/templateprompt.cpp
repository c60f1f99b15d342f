/*
 * Assembles one prompt text from an agent's fixed template and the user's entered values, joining
 * its sections with blank lines.
 */
#include "templateprompt.h"

#include <QStringList>

namespace templateprompt {

QString buildPrompt(const TemplateAgent *agent, const QString &titleLabel, const QString &title,
                    const QHash<QString, QString> &inputs)
{
    if (!agent)
        return {};
    const PromptTemplate &p = agent->promptTemplate;

    QStringList values;
    for (const InputField &field : agent->inputs) {
        if (const auto it = inputs.constFind(field.label); it != inputs.constEnd())
            values.append(field.label + QStringLiteral(": ") + *it);
    }
    QStringList steps;
    // Steps are numbered from one: a structure of "Intro" and "Body" gives "1. Intro" and "2.
    // Body".
    for (qsizetype i = 0; i < p.structure.size(); ++i)
        steps.append(QString::number(i + 1) + QStringLiteral(". ") + p.structure.at(i));
    QStringList guidelines;
    for (const QString &guideline : p.toneGuidelines)
        guidelines.append(QStringLiteral("- ") + guideline);

    // With no entered values the joined list is empty, so the title line is followed by two blank
    // lines before "Structure:".
    return p.introduction + QStringLiteral("\n\n") + titleLabel + title + QStringLiteral("\n") +
           values.join(QLatin1Char('\n')) + QStringLiteral("\n\nStructure:\n") +
           steps.join(QLatin1Char('\n')) + QStringLiteral("\n\nTone guidelines:\n") +
           guidelines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + p.closing;
}

} // namespace templateprompt
