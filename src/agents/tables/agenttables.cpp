/*
 * Builds the four agent tables from JSON arrays in the Qt resources, each once, on its first use.
 * readFamily parses the fields every family shares into a TemplateAgent and keeps the raw object
 * beside it. Each accessor then wraps those into its own agent type: plainFamily for the families
 * with nothing extra, and an inline lambda for Support and HR, which also read an icon. A missing
 * or malformed file prints to the console and yields an empty table.
 */
#include "agenttables.h"

#include "platform/console.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A missing key or a non-array gives an empty list; an item that is not a string becomes an empty
// string and keeps its place.
QStringList strings(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list.append(item.toString());
    return list;
}

// Only an absent key gives nullopt; a present key whose value is null or not a string gives an
// empty string.
std::optional<QString> optionalString(const QJsonObject &object, const QString &key)
{
    if (!object.contains(key))
        return std::nullopt;
    return object.value(key).toString();
}

InputField field(const QJsonObject &object)
{
    // Absent options stay nullopt while an empty array gives an empty list, so InputField::make
    // can tell the two apart.
    std::optional<QStringList> options;
    if (object.contains(QLatin1String("options")))
        options = strings(object.value(QLatin1String("options")));
    return InputField::make(object.value(QLatin1String("type")).toString(),
                            object.value(QLatin1String("label")).toString(),
                            optionalString(object, QStringLiteral("placeholder")),
                            std::move(options));
}

PromptTemplate promptTemplate(const QJsonObject &object)
{
    return PromptTemplate{object.value(QLatin1String("introduction")).toString(),
                          strings(object.value(QLatin1String("structure"))),
                          strings(object.value(QLatin1String("toneGuidelines"))),
                          object.value(QLatin1String("closing")).toString()};
}

// The agents of one family's data file, with each object beside its agent for the
// family-specific members. The files are part of the program; a broken one is a build fault,
// said on the console, and leaves the family empty rather than taking the application down.
QList<QPair<TemplateAgent, QJsonObject>> readFamily(const QString &resource)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        console::print(QStringLiteral("Agent table missing: ") + resource);
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A file that parses as a JSON object rather than an array also lands here, with the parse
    // error reporting no fault.
    if (!document.isArray()) {
        console::print(QStringLiteral("Agent table unreadable: ") + resource +
                       QStringLiteral(": ") + error.errorString());
        return {};
    }
    QList<QPair<TemplateAgent, QJsonObject>> family;
    for (const QJsonValue &value : document.array()) {
        // An entry that is not an object reads as an empty one: it yields an agent with an empty
        // title and no inputs rather than being skipped.
        const QJsonObject object = value.toObject();
        TemplateAgent agent;
        agent.title = object.value(QLatin1String("title")).toString();
        agent.description = object.value(QLatin1String("description")).toString();
        agent.color = object.value(QLatin1String("color")).toString();
        for (const QJsonValue &input : object.value(QLatin1String("inputs")).toArray())
            agent.inputs.append(field(input.toObject()));
        agent.promptTemplate =
            promptTemplate(object.value(QLatin1String("promptTemplate")).toObject());
        family.append({std::move(agent), object});
    }
    return family;
}

template <typename Agent> QList<Agent> plainFamily(const QString &resource)
{
    QList<Agent> agents;
    // The list returned by readFamily lives until the loop ends, so its elements can be bound by
    // reference and each agent moved out; the JSON objects are dropped.
    for (auto &[agent, object] : readFamily(resource))
        agents.append(Agent{std::move(agent)});
    return agents;
}

} // namespace

// Function-local statics: the first read builds the table once, also when two threads read it
// first at the same time.

const AgentTable<MarketingCategory> &marketingCategories()
{
    static const AgentTable<MarketingCategory> table(
        plainFamily<MarketingCategory>(QStringLiteral(":/agents/marketing.json")));
    return table;
}

const AgentTable<SalesCategory> &salesCategories()
{
    static const AgentTable<SalesCategory> table(
        plainFamily<SalesCategory>(QStringLiteral(":/agents/sales.json")));
    return table;
}

const AgentTable<CustomerSupportAgent> &customerSupportAgents()
{
    static const AgentTable<CustomerSupportAgent> table([] {
        QList<CustomerSupportAgent> agents;
        for (auto &[agent, object] : readFamily(QStringLiteral(":/agents/customersupport.json"))) {
            // A fresh id for each agent, made once when the table is built, so ids hold within a
            // run but differ from one run to the next.
            agents.append(CustomerSupportAgent{std::move(agent), QUuid::createUuid(),
                                               object.value(QLatin1String("icon")).toString()});
        }
        return agents;
    }());
    return table;
}

const AgentTable<HRAgent> &hrAgents()
{
    static const AgentTable<HRAgent> table([] {
        QList<HRAgent> agents;
        for (auto &[agent, object] : readFamily(QStringLiteral(":/agents/humanresources.json")))
            agents.append(
                HRAgent{std::move(agent), object.value(QLatin1String("icon")).toString()});
        return agents;
    }());
    return table;
}
