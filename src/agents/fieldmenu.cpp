#include "fieldmenu.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// The menu's accessible side: its label as the name, the chosen option as the value, the list
// of options as its one child (the chosen one selected there, as readers expect of a combo box)
// and an action that opens the list.
class AccessibleFieldMenu final : public QAccessibleWidget
{
public:
    explicit AccessibleFieldMenu(FieldMenu *menu) : QAccessibleWidget(menu, QAccessible::ComboBox)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return menu()->accessibleName();
        case QAccessible::Value:
            return menu()->currentText();
        default:
            return QAccessibleWidget::text(t);
        }
    }

    int childCount() const override { return 1; }

    QAccessibleInterface *child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(menu()->view()) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child->object() == menu()->view() ? 0 : -1;
    }

    QStringList actionNames() const override
    {
        return QStringList{showMenuAction()} << QAccessibleWidget::actionNames();
    }

    void doAction(const QString &actionName) override
    {
        if (actionName == showMenuAction() || actionName == pressAction())
            menu()->showPopup();
        else
            QAccessibleWidget::doAction(actionName);
    }

private:
    FieldMenu *menu() const { return static_cast<FieldMenu *>(widget()); }
};

QAccessibleInterface *accessibleFieldMenu(const QString &className, QObject *object)
{
    if (className == QLatin1String("FieldMenu") && object->isWidgetType())
        return new AccessibleFieldMenu(static_cast<FieldMenu *>(object));
    return nullptr;
}

} // namespace

FieldMenu::FieldMenu(QWidget *parent) : QComboBox(parent)
{
    // Before anything asks for a menu's accessible interface (and keeps the one it got).
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFieldMenu);
        return true;
    }();
    Q_UNUSED(installed);
}
