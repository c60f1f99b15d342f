#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace privacy {
class Rewriter;
}

// The name step of the privacy guard: replaces a listed person name where it follows a greeting
// at the start of the text or of a sentence, or where it stands right before a sign-off.
class NameRedactorPII
{
public:
    NameRedactorPII(const QString &replaceWith, const QStringList &wellKnownNames);
    ~NameRedactorPII();

    const QString &replaceWith() const { return m_replaceWith; }
    const QStringList &wellKnownNames() const { return m_wellKnownNames; }

    // The text after the name step alone: greetings first, then sign-offs on that result.
    QString redact(const QString &text) const;

    // The names of the bundled "well-known-names.json", in file order; empty on any failure.
    static QStringList loadWellKnownNames();
    // The same from another file or resource (for tests).
    static QStringList loadWellKnownNames(const QString &path);

private:
    friend class PIIManager;
    void redact(QString &text, privacy::Rewriter &rewriter) const;

    struct Engine;

    QString m_replaceWith;
    QStringList m_wellKnownNames;
    std::shared_ptr<Engine> m_engine;
};
