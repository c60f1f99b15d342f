#pragma once

#include "catalogue.h"

#include <QString>

#include <optional>

// What a window's detail column shows: the home dashboard, a tool or agent by title, a category
// page, or the settings screen. Equal when the case matches and, for `tool`, the titles are equal
// exactly or, for `category`, the category ids are equal.
class NavigationItem
{
public:
    enum class Kind
    {
        home,
        tool,
        category,
        settings
    };

    static NavigationItem home() { return NavigationItem(Kind::home); }
    static NavigationItem tool(const QString &title);
    static NavigationItem category(const Category &category);
    static NavigationItem settings() { return NavigationItem(Kind::settings); }

    Kind kind() const { return m_kind; }
    // The title of a `tool` item; empty for the other cases.
    const QString &title() const { return m_title; }
    // The category of a `category` item; nothing for the other cases.
    const std::optional<Category> &categoryValue() const { return m_category; }

    friend bool operator==(const NavigationItem &a, const NavigationItem &b);

private:
    explicit NavigationItem(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    QString m_title;
    std::optional<Category> m_category;
};

size_t qHash(const NavigationItem &item, size_t seed = 0);

// A window's selection: none means nothing is selected.
using Selection = std::optional<NavigationItem>;
