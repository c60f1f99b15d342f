/*
 * Builds navigation items through factories that fill only the field their case uses, and gives
 * them equality and a matching hash, so they can key Qt hash containers.
 */
#include "navigationitem.h"

#include <QHashFunctions>

NavigationItem NavigationItem::tool(const QString &title)
{
    NavigationItem item(Kind::tool);
    item.m_title = title;
    return item;
}

NavigationItem NavigationItem::category(const Category &category)
{
    NavigationItem item(Kind::category);
    item.m_category = category;
    return item;
}

bool operator==(const NavigationItem &a, const NavigationItem &b)
{
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case NavigationItem::Kind::tool:
        return a.m_title == b.m_title;
    case NavigationItem::Kind::category:
        // The category factory is the only way to build this case, and it always sets the
        // category, so both optionals hold a value here.
        return a.m_category->id == b.m_category->id;
    case NavigationItem::Kind::home:
    case NavigationItem::Kind::settings:
        return true;
    }
    return false;
}

size_t qHash(const NavigationItem &item, size_t seed)
{
    const int kind = static_cast<int>(item.kind());
    switch (item.kind()) {
    case NavigationItem::Kind::tool:
        return qHashMulti(seed, kind, item.title());
    case NavigationItem::Kind::category:
        return qHashMulti(seed, kind, item.categoryValue()->id);
    case NavigationItem::Kind::home:
    case NavigationItem::Kind::settings:
        break;
    }
    // Home and settings carry no data, so they hash by their case alone, which agrees with
    // equality treating any two of the same case as equal.
    return qHash(kind, seed);
}
