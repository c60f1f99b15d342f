#pragma once

#include "templateagent.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// A family's agents in the order the family lists them, found by exact title (same characters,
// same case, nothing trimmed). With two agents of one title the first is found.
template <typename Agent> class AgentTable
{
public:
    AgentTable() = default;
    explicit AgentTable(QList<Agent> agents) : m_agents(std::move(agents))
    {
        for (const Agent &agent : std::as_const(m_agents))
            m_titles.append(agent.title);
        // Backwards, so that of two agents with one title the first is the one kept.
        for (qsizetype i = m_agents.size() - 1; i >= 0; --i)
            m_index.insert(m_agents.at(i).title, i);
    }

    const Agent *find(const QString &title) const
    {
        const auto it = m_index.constFind(title);
        return it == m_index.constEnd() ? nullptr : &m_agents.at(*it);
    }
    bool contains(const QString &title) const { return m_index.contains(title); }

    // The titles in the family's own order: the order the agent pickers list them in.
    const QStringList &titles() const { return m_titles; }
    const QList<Agent> &agents() const { return m_agents; }
    qsizetype size() const { return m_agents.size(); }

private:
    QList<Agent> m_agents;
    QStringList m_titles;
    QHash<QString, qsizetype> m_index;
};

// The four families' tables, each read from its data file the first time any code asks for it
// and then kept unchanged, with the same field ids, until the process ends.
const AgentTable<MarketingCategory> &marketingCategories();
const AgentTable<SalesCategory> &salesCategories();
const AgentTable<CustomerSupportAgent> &customerSupportAgents();
const AgentTable<HRAgent> &hrAgents();
