#include "piimanager.h"

#include "ruleengine.h"

QString PIIManager::redactPII(const QString &text)
{
    return applyRules(nameRedactor().redact(text));
}

QString PIIManager::applyRules(const QString &text)
{
    return redaction::applyRules(text);
}

const NameRedactorPII &PIIManager::nameRedactor()
{
    static const NameRedactorPII redactor(QStringLiteral("[NAME]"),
                                          NameRedactorPII::loadWellKnownNames());
    return redactor;
}
