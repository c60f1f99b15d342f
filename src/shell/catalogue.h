#pragma once

#include "platform/theme.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// One ready-made agent. Identity, equality and hashing go by `id` alone.
struct AIAgent
{
    QUuid id;
    QString icon;  // symbol name
    QString title; // display title and routing key
    QString description;
    theme::Tint color;

    friend bool operator==(const AIAgent &a, const AIAgent &b) { return a.id == b.id; }
};

// One group of agents. Identity, equality and hashing go by `id` alone.
struct Category
{
    QUuid id;
    QString name;
    QString icon;
    QList<AIAgent> agents;

    friend bool operator==(const Category &a, const Category &b) { return a.id == b.id; }
};

size_t qHash(const AIAgent &agent, size_t seed = 0);
size_t qHash(const Category &category, size_t seed = 0);

// The catalogue: five categories holding 25 agents, built once per process on first read (ids are
// random per run) and never changed.
const QList<Category> &agentCategories();

// The first catalogue agent whose title equals `title` exactly, or nothing.
std::optional<AIAgent> findAgent(const QString &title);
