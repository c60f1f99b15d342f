/*
 * Maps titles to screens with fixed title lists. agentRoute checks the category lists in a set
 * order and then a few single titles. toolRoute tries the catalogue agent first, and only then the
 * sidebar tools, whose order lines up with a parallel screen array.
 */
#include "routing.h"

#include "agents/tables/agenttables.h"

namespace routing {

const QStringList &toolTitles()
{
    static const QStringList titles{
        QStringLiteral("Ask Me Anything"),
        QStringLiteral("Chat With Your PDFs"),
        QStringLiteral("Voice Notes"),
        QStringLiteral("Image Creation Studio"),
    };
    return titles;
}

const QStringList &marketingAgentTitles()
{
    // The Marketing category without "Images and Logo Generator", which opens the image studio.
    static const QStringList titles{
        QStringLiteral("Blog Post Writing"),
        QStringLiteral("User Persona Generator"),
        QStringLiteral("Value Proposition Generator"),
        QStringLiteral("Business Ideas Generator"),
        QStringLiteral("Marketing Problem Solver"),
        QStringLiteral("Slogan Generator"),
        QStringLiteral("Business Idea Validator"),
        QStringLiteral("Business Plan Generator"),
        QStringLiteral("Content Ideas Generator"),
        QStringLiteral("SWOT Analysis Generator"),
        QStringLiteral("Product Description Generator"),
    };
    return titles;
}

const QStringList &salesAgentTitles()
{
    static const QStringList titles{
        QStringLiteral("Persuasive Sales Copy"),      QStringLiteral("Customized Sales Pitch"),
        QStringLiteral("Objection Handling Scripts"), QStringLiteral("Follow-up Email Sequence"),
        QStringLiteral("Value Proposition Builder"),  QStringLiteral("Sales Presentation Outline"),
    };
    return titles;
}

const QStringList &customerSupportAgentTitles()
{
    static const QStringList titles{
        QStringLiteral("Customer Support Ticket Response Agent"),
        QStringLiteral("Documentation Explainer"),
    };
    return titles;
}

std::optional<ScreenRoute> agentRoute(const QString &title)
{
    // The first list holding the title wins, so a title in two lists goes to the earlier check.
    if (marketingAgentTitles().contains(title))
        return ScreenRoute{ScreenKind::MarketingGenerator, title};
    if (salesAgentTitles().contains(title))
        return ScreenRoute{ScreenKind::SalesGenerator, title};
    if (customerSupportAgentTitles().contains(title))
        return ScreenRoute{ScreenKind::CustomerSupportGenerator, title};
    if (hrAgents().contains(title))
        return ScreenRoute{ScreenKind::HumanResourcesGenerator, title};
    // These screens are not template-agent screens, so they get an empty title.
    if (title == QLatin1String("Code Debugger"))
        return ScreenRoute{ScreenKind::CodeDebugger, {}};
    if (title == QLatin1String("Sample Data Generator"))
        return ScreenRoute{ScreenKind::SampleDataGenerator, {}};
    // The marketing list leaves this title out, so it reaches the image studio here instead.
    if (title == QLatin1String("Images and Logo Generator"))
        return ScreenRoute{ScreenKind::ImageStudio, {}};
    return std::nullopt;
}

ToolRoute toolRoute(const QString &title)
{
    // A catalogue agent takes precedence over any tool with the same title.
    if (auto agent = findAgent(title))
        return {std::move(agent), std::nullopt};
    // Indexed in step with toolTitles(): entry i opens screen i, so "Voice Notes", at index 2,
    // gives VoiceNotes. Both lists must keep the same order and length.
    static const ScreenKind tools[] = {ScreenKind::AskMeAnything, ScreenKind::ChatWithPDF,
                                       ScreenKind::VoiceNotes, ScreenKind::ImageStudio};
    for (int i = 0; i < toolTitles().size(); ++i) {
        if (title == toolTitles().at(i))
            return {std::nullopt, tools[i]};
    }
    // Neither field is set, so notImplemented() returns true.
    return {};
}

} // namespace routing
