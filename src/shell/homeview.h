#pragma once

#include "binding.h"
#include "navigationitem.h"

#include <QAbstractButton>
#include <QList>
#include <QUuid>
#include <QWidget>

// One quick-start tile of the dashboard.
struct PromptOption
{
    QUuid id;
    QString icon;
    QString text;
    QString destination; // a tool title, or the category name "Marketing"
};

// A quick-start tile: its symbol and text; a click runs select().
class PromptOptionView : public QAbstractButton
{
    Q_OBJECT

public:
    PromptOptionView(const PromptOption &option, Binding<Selection> selectedItem,
                     QWidget *parent = nullptr);

    const PromptOption &option() const { return m_option; }
    // The tile's action: the Marketing category for "Marketing", otherwise the tool so titled.
    void select();

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PromptOption m_option;
    Binding<Selection> m_selectedItem;
};

// One category's preview: its name, "View All", and cards for its first three agents.
class CategoryPreviewView : public QWidget
{
    Q_OBJECT

public:
    CategoryPreviewView(const Category &category, Binding<Selection> selectedItem,
                        QWidget *parent = nullptr);

    const Category &category() const { return m_category; }

private:
    Category m_category;
    Binding<Selection> m_selectedItem;
};

// The home dashboard: a welcome panel with the quick-start tiles, the assistants heading and the
// category previews. Every control on it navigates by writing the window's selection.
class HomeView : public QWidget
{
    Q_OBJECT

public:
    explicit HomeView(Binding<Selection> selectedItem, QWidget *parent = nullptr);

    // The four quick-start tiles, each with a new id.
    static QList<PromptOption> defaultPromptOptions();

private:
    QWidget *makeWelcomeView(const QList<PromptOption> &options);
    QWidget *makeAssistantsView();
    QWidget *makeShowcaseView();

    Binding<Selection> m_selectedItem;
};
