/*
 * Keeps one table per process from screen kind to maker function. make looks the kind up and, when
 * no maker is registered, falls back to a centred label showing displayName.
 */
#include "screenfactory.h"

#include <QHash>
#include <QLabel>

namespace screens {
namespace {
QHash<ScreenKind, Maker> &makers()
{
    // Built on first use, so registerMaker can be called at any point, even while other statics
    // are being initialised.
    static QHash<ScreenKind, Maker> table;
    return table;
}
} // namespace

void registerMaker(ScreenKind kind, Maker maker)
{
    // Registering the same kind again replaces the earlier maker.
    makers().insert(kind, std::move(maker));
}

QWidget *make(ScreenKind kind, const QString &initialTitle, QWidget *parent)
{
    if (const auto it = makers().constFind(kind); it != makers().constEnd())
        return (*it)(initialTitle, parent);
    auto *placeholder = new QLabel(displayName(kind), parent);
    // Gives the placeholder a name that style sheets and object lookups can match.
    placeholder->setObjectName(QStringLiteral("screenPlaceholder"));
    placeholder->setAlignment(Qt::AlignCenter);
    return placeholder;
}

QString displayName(ScreenKind kind)
{
    switch (kind) {
    case ScreenKind::AskMeAnything:
        return QStringLiteral("Ask Me Anything");
    case ScreenKind::ChatWithPDF:
        return QStringLiteral("Chat With Your PDFs");
    case ScreenKind::VoiceNotes:
        return QStringLiteral("Voice Notes");
    case ScreenKind::ImageStudio:
        return QStringLiteral("Image Creation Studio");
    case ScreenKind::CodeDebugger:
        return QStringLiteral("Code Debugger");
    case ScreenKind::SampleDataGenerator:
        return QStringLiteral("Sample Data Generator");
    case ScreenKind::MarketingGenerator:
        return QStringLiteral("Marketing Generator");
    case ScreenKind::SalesGenerator:
        return QStringLiteral("Sales Generator");
    case ScreenKind::CustomerSupportGenerator:
        return QStringLiteral("Customer Support Generator");
    case ScreenKind::HumanResourcesGenerator:
        return QStringLiteral("Human Resources Generator");
    }
    // Reached only for a value outside the listed enumerators, and gives an empty name.
    return {};
}

} // namespace screens
