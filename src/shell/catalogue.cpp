/*
 * Holds the fixed catalogue of agent categories. buildCatalogue lists them in order,
 * agentCategories builds that list on its first call and returns the same list afterwards, and
 * findAgent searches it by title. Every agent and category gets a fresh random id as it is built.
 * The hash functions here and the == operators in the header use only that id, so items with the
 * same id hash and compare alike. Because ids differ between runs, an agent can be found again in
 * a later run only by its title.
 */
#include "catalogue.h"

#include <QHashFunctions>

using theme::Tint;

namespace {

// Each call makes a new id, so two calls with the same arguments yield two agents that compare
// unequal.
AIAgent agent(const char *icon, const char *title, const char *description, Tint color)
{
    return AIAgent{QUuid::createUuid(), QString::fromUtf8(icon), QString::fromUtf8(title),
                   QString::fromUtf8(description), color};
}

Category category(const char *name, const char *icon, QList<AIAgent> agents)
{
    // The agents get their ids before the category, as the catalogue is read top-down.
    return Category{QUuid::createUuid(), QString::fromUtf8(name), QString::fromUtf8(icon),
                    std::move(agents)};
}

// Every reader of agentCategories sees the categories, and the agents within each, in this order.
// The home page builds its category previews in this order.
QList<Category> buildCatalogue()
{
    QList<Category> list;
    // Twelve agents, so its home-page preview shows only the first three.
    list << category(
        "Marketing", "megaphone",
        {
            agent("pencil", "Blog Post Writing",
                  "Create engaging blog posts with our blog post writing AI assistant",
                  Tint::yellow),
            agent("lightbulb", "Images and Logo Generator",
                  "Design unique images and logos for your brand", Tint::purple),
            agent("person.fill.viewfinder", "User Persona Generator",
                  "Quickly identify your ideal customer without conducting dozens of interviews",
                  Tint::red),
            agent("bolt", "Value Proposition Generator",
                  "Develop a clear action plan to transform your idea into a profitable business",
                  Tint::indigo),
            agent("briefcase", "Business Ideas Generator",
                  "Receive 10 unique and profitable business ideas to kickstart your "
                  "entrepreneurial journey",
                  Tint::pink),
            agent("message.square", "Marketing Problem Solver",
                  "Get 10 creative solutions to overcome any marketing challenge", Tint::teal),
            agent("text.quote", "Slogan Generator",
                  "Generate 30 attention-grabbing taglines to captivate your audience",
                  Tint::orange),
            agent("chart.bar", "Business Idea Validator",
                  "Obtain honest feedback on the viability of your business idea", Tint::cyan),
            agent("doc.text", "Business Plan Generator",
                  "Unlock 10 key marketing strategies to accelerate your path to profitability",
                  Tint::green),
            agent("lightbulb.fill", "Content Ideas Generator",
                  "Discover 12 unique content ideas to promote your product organically",
                  Tint::yellow),
            agent("chart.pie", "SWOT Analysis Generator",
                  "Conduct market research to shape your business strategy with a detailed SWOT "
                  "analysis",
                  Tint::blue),
            agent("cart", "Product Description Generator",
                  "Craft compelling product descriptions effortlessly", Tint::purple),
        });
    list << category(
        "Sales", "dollarsign.circle",
        {
            agent("text.word.spacing", "Persuasive Sales Copy",
                  "Craft compelling sales copy that converts prospects into customers", Tint::blue),
            agent("message", "Customized Sales Pitch",
                  "Generate tailored sales pitches that resonate with your specific prospects",
                  Tint::green),
            agent("hand.thumbsup", "Objection Handling Scripts",
                  "Create effective responses to common sales objections", Tint::orange),
            agent("envelope", "Follow-up Email Sequence",
                  "Generate a series of follow-up emails to nurture leads and close deals",
                  Tint::purple),
            agent("target", "Value Proposition Builder",
                  "Craft compelling value propositions that resonate with your target market",
                  Tint::red),
            agent("rectangle.3.offgrid", "Sales Presentation Outline",
                  "Structure impactful sales presentations that guide prospects to a buying "
                  "decision",
                  Tint::indigo),
        });
    // Only two agents, so a preview of it shows two cards, as mid(0, 3) stops at the end of the
    // list.
    list << category("Customer Support", "bubble.left.and.bubble.right",
                     {
                         agent("headphones", "Customer Support Ticket Response Agent",
                               "AI-powered support agent to craft responses", Tint::indigo),
                         agent("doc.text", "Documentation Explainer",
                               "Simplify complex documentation for easy understanding", Tint::pink),
                     });
    list << category(
        "Tech", "laptopcomputer",
        {
            agent("ladybug", "Code Debugger", "Debug your code efficiently with AI assistance",
                  Tint::blue),
            agent("square.stack.3d.up", "Sample Data Generator",
                  "Generate sample data for your projects in multiple formats", Tint::green),
        });
    list << category("Human Resources", "person.2",
                     {
                         agent("person.2.fill", "Interactive Employee Training Agent",
                               "Create interactive training sessions for employees", Tint::orange),
                         agent("doc.text", "Job Description Generator",
                               "Generate compelling job descriptions and postings", Tint::teal),
                         agent("list.bullet.clipboard", "Employee Survey Generator",
                               "Create effective surveys to gather employee feedback", Tint::cyan),
                     });
    return list;
}

} // namespace

// Hashing the id alone keeps qHash consistent with operator==, which also compares ids only. This
// lets agents and categories serve as keys of QHash or QSet.
size_t qHash(const AIAgent &agent, size_t seed)
{
    return qHash(agent.id, seed);
}

size_t qHash(const Category &category, size_t seed)
{
    return qHash(category.id, seed);
}

const QList<Category> &agentCategories()
{
    // A function-local static is initialised once, safely against a first use from any thread.
    static const QList<Category> catalogue = buildCatalogue();
    // Every call returns a reference to this same list, which lives until the program ends.
    return catalogue;
}

// A linear search over all 25 agents in catalogue order. The titles in this catalogue are all
// distinct, so the first match is the only one.
std::optional<AIAgent> findAgent(const QString &title)
{
    for (const Category &category : agentCategories()) {
        for (const AIAgent &agent : category.agents) {
            // The comparison is exact and case-sensitive, so a title that differs in case or
            // spacing returns nothing.
            if (agent.title == title)
                return agent;
        }
    }
    return std::nullopt;
}
