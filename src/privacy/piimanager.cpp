/*
 * Redacts in two steps over one string and one Rewriter: listed names, then the rules.
 */
#include "piimanager.h"

#include "ruleengine.h"

QString PIIManager::redactPII(const QString &text)
{
    QString t = text;
    privacy::Rewriter rewriter;
    nameRedactor().redact(t, rewriter);
    redaction::applyRules(t, rewriter);
    return t;
}

QString PIIManager::applyRules(const QString &text)
{
    return redaction::applyRules(text);
}

const NameRedactorPII &PIIManager::nameRedactor()
{
    // An unreadable names file yields an empty list, which turns the name step into a no-op.
    static const NameRedactorPII redactor(QStringLiteral("[NAME]"),
                                          NameRedactorPII::loadWellKnownNames());
    return redactor;
}
