/*
 * Gives each of the four template-agent screens its TemplateFamily: the labels, which data table
 * supplies the titles and agents, and how a title maps to an icon name. Each constructor builds
 * its family with the static family() and hands it to TemplateAgentView, along with the optional
 * title to start on. The title and lookup lambdas reach the function-local tables of
 * agenttables.cpp, so the references they return stay valid for the life of the program. Icons
 * come from a fixed hash per family, keyed by exact title, except for HR, whose agents carry their
 * own; any unmatched title falls back to kQuestionMark.
 */
#include "generatorviews.h"

#include "agents/tables/agenttables.h"

#include <QHash>

namespace {

// Icon name for any title with no entry of its own, shared by the hash lookups and the HR lambda.
const QString kQuestionMark = QStringLiteral("questionmark");

// QHash::value with a default: a title not in the hash, an empty one included, gives kQuestionMark
// rather than an empty string. Matching is exact and case-sensitive, so the keys must equal the
// table's titles character for character.
QString lookUpIcon(const QHash<QString, QString> &icons, const QString &title)
{
    return icons.value(title, kQuestionMark);
}

} // namespace

// family() is static, so it can run before the base is built; its result is handed by value to
// TemplateAgentView.
MarketingGeneratorView::MarketingGeneratorView(std::optional<QString> initialCategory,
                                               QWidget *parent)
    : TemplateAgentView(family(), std::move(initialCategory), parent)
{
}

TemplateFamily MarketingGeneratorView::family()
{
    TemplateFamily f;
    f.titleLabel = QStringLiteral("Category: ");
    f.pickerHeading = QStringLiteral("Select a category");
    // Marketing is the only family here that sets elevated; the others keep TemplateFamily's own
    // default.
    f.elevated = false;
    // Returns a reference into the static table, which outlives every view, so the list is not
    // copied on each call.
    f.titles = []() -> const QStringList & {
        return marketingCategories().titles();
    };
    f.find = [](const QString &title) -> const TemplateAgent * {
        return marketingCategories().find(title);
    };
    f.iconName = &MarketingGeneratorView::iconName;
    return f;
}

QString MarketingGeneratorView::iconName(const QString &title)
{
    // Built once on the first call and shared by all marketing views; a title added to
    // marketing.json with no entry here shows the question mark.
    static const QHash<QString, QString> icons{
        {QStringLiteral("Blog Post Writing"), QStringLiteral("pencil")},
        {QStringLiteral("User Persona Generator"), QStringLiteral("person.fill.viewfinder")},
        {QStringLiteral("Value Proposition Generator"), QStringLiteral("bolt")},
        {QStringLiteral("Business Ideas Generator"), QStringLiteral("lightbulb")},
        {QStringLiteral("Marketing Problem Solver"), QStringLiteral("puzzle")},
        {QStringLiteral("Slogan Generator"), QStringLiteral("quote.bubble")},
        {QStringLiteral("Business Idea Validator"), QStringLiteral("checkmark.seal")},
        {QStringLiteral("Business Plan Generator"), QStringLiteral("doc.text")},
        {QStringLiteral("Content Ideas Generator"), QStringLiteral("brain")},
        {QStringLiteral("SWOT Analysis Generator"), QStringLiteral("chart.bar")},
        {QStringLiteral("Product Description Generator"), QStringLiteral("tag")},
        {QStringLiteral("Legal Document Generator"), QStringLiteral("doc.text.fill")},
        {QStringLiteral("Bootstrapped Marketing Plan"),
         QStringLiteral("chart.line.uptrend.xyaxis")},
    };
    return lookUpIcon(icons, title);
}

SalesGeneratorView::SalesGeneratorView(std::optional<QString> initialCategory, QWidget *parent)
    : TemplateAgentView(family(), std::move(initialCategory), parent)
{
}

TemplateFamily SalesGeneratorView::family()
{
    TemplateFamily f;
    f.titleLabel = QStringLiteral("Category: ");
    f.pickerHeading = QStringLiteral("Select a category");
    f.titles = []() -> const QStringList & {
        return salesCategories().titles();
    };
    f.find = [](const QString &title) -> const TemplateAgent * {
        return salesCategories().find(title);
    };
    f.iconName = &SalesGeneratorView::iconName;
    return f;
}

QString SalesGeneratorView::iconName(const QString &title)
{
    static const QHash<QString, QString> icons{
        {QStringLiteral("Persuasive Sales Copy"), QStringLiteral("pencil.and.outline")},
        {QStringLiteral("Customized Sales Pitch"), QStringLiteral("person.2.fill")},
        {QStringLiteral("Objection Handling Scripts"), QStringLiteral("hand.raised.fill")},
        {QStringLiteral("Follow-up Email Sequence"), QStringLiteral("envelope.fill")},
        {QStringLiteral("Value Proposition Builder"), QStringLiteral("chart.bar.fill")},
        {QStringLiteral("Sales Presentation Outline"), QStringLiteral("rectangle.3.offgrid")},
    };
    return lookUpIcon(icons, title);
}

CustomerSupportGeneratorView::CustomerSupportGeneratorView(std::optional<QString> initialAgent,
                                                           QWidget *parent)
    : TemplateAgentView(family(), std::move(initialAgent), parent)
{
}

TemplateFamily CustomerSupportGeneratorView::family()
{
    TemplateFamily f;
    f.titleLabel = QStringLiteral("Agent: ");
    f.pickerHeading = QStringLiteral("Select an agent");
    // The only family here that sets these two: its input is not validated and its textareaHeight
    // is 40.
    f.validates = false;
    f.textareaHeight = 40;
    f.titles = []() -> const QStringList & {
        return customerSupportAgents().titles();
    };
    f.find = [](const QString &title) -> const TemplateAgent * {
        return customerSupportAgents().find(title);
    };
    f.iconName = &CustomerSupportGeneratorView::iconName;
    return f;
}

QString CustomerSupportGeneratorView::iconName(const QString &title)
{
    static const QHash<QString, QString> icons{
        {QStringLiteral("Customer Support Ticket Response Agent"), QStringLiteral("headphones")},
        {QStringLiteral("Documentation Explainer"), QStringLiteral("doc.text")},
    };
    return lookUpIcon(icons, title);
}

HumanResourcesGeneratorView::HumanResourcesGeneratorView(std::optional<QString> initialAgent,
                                                         QWidget *parent)
    : TemplateAgentView(family(), std::move(initialAgent), parent)
{
}

TemplateFamily HumanResourcesGeneratorView::family()
{
    TemplateFamily f;
    f.titleLabel = QStringLiteral("Agent: ");
    f.pickerHeading = QStringLiteral("Select an HR agent");
    f.titles = []() -> const QStringList & {
        return hrAgents().titles();
    };
    f.find = [](const QString &title) -> const TemplateAgent * {
        return hrAgents().find(title);
    };
    // Each agent carries its own symbol.
    f.iconName = [](const QString &title) {
        // Looks the title up again in hrAgents(); an unknown title gives a null agent and so the
        // question mark, the same fallback as the hash-based families.
        const HRAgent *agent = hrAgents().find(title);
        return agent ? agent->icon : kQuestionMark;
    };
    return f;
}
