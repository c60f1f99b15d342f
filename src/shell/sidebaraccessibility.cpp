/*
 * Supplies custom accessible interfaces through a Qt accessibility factory. The sidebar's
 * interface appends its appearance switch after its own widget children. The switch's interface
 * reports itself as a checkable box with toggle and press actions and names the sidebar as its
 * parent. Both interfaces look the switch up from the sidebar on every call instead of storing it,
 * and the factory is installed at most once per process.
 */
#include "sidebaraccessibility.h"

#include "sidebarview.h"
#include "toggleswitch.h"

#include <QAccessibleWidget>
#include <QKeySequence>

namespace {

// The sidebar whose appearance switch `widget` is, if any.
SidebarView *sidebarOf(const QWidget *widget)
{
    // Only the nearest SidebarView ancestor counts: if the widget is not that sidebar's switch,
    // the search stops with nothing rather than looking further up.
    for (QWidget *ancestor = widget->parentWidget(); ancestor;
         ancestor = ancestor->parentWidget()) {
        if (auto *sidebar = qobject_cast<SidebarView *>(ancestor))
            return sidebar->appearanceSwitch() == widget ? sidebar : nullptr;
    }
    return nullptr;
}

class AccessibleSidebar final : public QAccessibleWidget
{
public:
    explicit AccessibleSidebar(SidebarView *sidebar) : QAccessibleWidget(sidebar) {}

    // The switch takes the index right after the widget's own children, so with three own children
    // it is child 3 and the count is 4.
    int childCount() const override { return ownCount() + (appearanceSwitch() ? 1 : 0); }

    QAccessibleInterface *child(int index) const override
    {
        if (index == ownCount() && appearanceSwitch())
            return QAccessible::queryAccessibleInterface(appearanceSwitch());
        return QAccessibleWidget::child(index);
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (child && appearanceSwitch() && child->object() == appearanceSwitch())
            return ownCount();
        return QAccessibleWidget::indexOfChild(child);
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        // The switch lies over the list's last row; where it shows, it is what is under the point.
        if (ToggleSwitch *toggle = appearanceSwitch()) {
            // The point arrives in global coordinates, so it is mapped into the switch before
            // being tested against the switch's visible region, which leaves out covered or
            // clipped parts.
            if (toggle->visibleRegion().contains(toggle->mapFromGlobal(QPoint(x, y))))
                return QAccessible::queryAccessibleInterface(toggle);
        }
        return QAccessibleWidget::childAt(x, y);
    }

private:
    // The children QAccessibleWidget would list by itself, without the switch.
    int ownCount() const { return QAccessibleWidget::childCount(); }
    ToggleSwitch *appearanceSwitch() const
    {
        // No longer a SidebarView once its destructor has run, while its children go.
        const auto *sidebar = qobject_cast<const SidebarView *>(object());
        return sidebar ? sidebar->appearanceSwitch() : nullptr;
    }
};

class AccessibleToggleSwitch final : public QAccessibleWidget
{
public:
    explicit AccessibleToggleSwitch(ToggleSwitch *toggle)
        : QAccessibleWidget(toggle, QAccessible::CheckBox)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        // Read from the switch each time the state is asked for, so assistive tools see the
        // current appearance.
        state.checked = toggle()->isChecked();
        return state;
    }

    // Asked when the switch is met from below (its focus, a point on screen): the parent must be
    // the node that lists it.
    QAccessibleInterface *parent() const override
    {
        if (SidebarView *sidebar = sidebarOf(widget()))
            return QAccessible::queryAccessibleInterface(sidebar);
        return QAccessibleWidget::parent();
    }

    QStringList actionNames() const override
    {
        QStringList names;
        // A disabled switch offers neither action, in line with click doing nothing then.
        if (widget()->isEnabled())
            names << toggleAction() << pressAction();
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override
    {
        if (name == toggleAction() || name == pressAction()) {
            toggle()->click(); // does nothing while disabled
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString &name) const override
    {
        // Space is given as the key for both actions, in the platform's native key text.
        if (name == toggleAction() || name == pressAction())
            return {QKeySequence(Qt::Key_Space).toString(QKeySequence::NativeText)};
        return QAccessibleWidget::keyBindingsForAction(name);
    }

private:
    ToggleSwitch *toggle() const { return static_cast<ToggleSwitch *>(widget()); }
};

QAccessibleInterface *sidebarAccessible(const QString &className, QObject *object)
{
    // Qt asks by class name, and the cast then confirms the object really is of that type before
    // the interface is built.
    if (className == QLatin1String(SidebarView::staticMetaObject.className())) {
        if (auto *sidebar = qobject_cast<SidebarView *>(object))
            return new AccessibleSidebar(sidebar);
    }
    if (className == QLatin1String(ToggleSwitch::staticMetaObject.className())) {
        if (auto *toggle = qobject_cast<ToggleSwitch *>(object))
            return new AccessibleToggleSwitch(toggle);
    }
    return nullptr;
}

} // namespace

void installSidebarAccessibility()
{
    // The static's initialiser runs only once, so repeated calls install the factory a single
    // time.
    static const bool installed = [] {
        QAccessible::installFactory(sidebarAccessible);
        return true;
    }();
    // Marks the flag as used so the compiler does not warn about it.
    Q_UNUSED(installed);
}
