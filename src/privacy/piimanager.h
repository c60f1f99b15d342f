#pragma once

#include "nameredactorpii.h"

#include <QString>

// The privacy guard's redaction: a namespace of static operations, never instantiated.
class PIIManager
{
public:
    PIIManager() = delete;

    // The name step, then the rules; a text with nothing to redact comes back unchanged.
    static QString redactPII(const QString &text);

    // The rules alone (e-mail, card, phone, SSN, postal code, IP address and credentials).
    static QString applyRules(const QString &text);

    // The shared name redactor over the bundled names list, built on first use.
    static const NameRedactorPII &nameRedactor();
};
