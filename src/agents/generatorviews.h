/*
 * Declares the four screens, each a final TemplateAgentView that differs only in the
 * TemplateFamily its static family() returns. Marketing and Sales call the choice a category,
 * Support and HR an agent; both accessors return the base's selectedTitle() by reference.
 */
#pragma once

#include "templateagentview.h"

#include <optional>

// The four template-agent screens: one implementation, each family's table and differences.

class MarketingGeneratorView final : public TemplateAgentView
{
    Q_OBJECT

public:
    explicit MarketingGeneratorView(std::optional<QString> initialCategory = std::nullopt,
                                    QWidget *parent = nullptr);
    static TemplateFamily family();
    // Static, so family() can store it as the family's icon lookup without an instance.
    static QString iconName(const QString &title);
    const QString &category() const { return selectedTitle(); }
};

class SalesGeneratorView final : public TemplateAgentView
{
    Q_OBJECT

public:
    explicit SalesGeneratorView(std::optional<QString> initialCategory = std::nullopt,
                                QWidget *parent = nullptr);
    static TemplateFamily family();
    static QString iconName(const QString &title);
    const QString &category() const { return selectedTitle(); }
};

class CustomerSupportGeneratorView final : public TemplateAgentView
{
    Q_OBJECT

public:
    explicit CustomerSupportGeneratorView(std::optional<QString> initialAgent = std::nullopt,
                                          QWidget *parent = nullptr);
    static TemplateFamily family();
    static QString iconName(const QString &title);
    const QString &agent() const { return selectedTitle(); }
};

class HumanResourcesGeneratorView final : public TemplateAgentView
{
    Q_OBJECT

public:
    explicit HumanResourcesGeneratorView(std::optional<QString> initialAgent = std::nullopt,
                                         QWidget *parent = nullptr);
    // No iconName here: HR's family() takes each icon from the agent data instead.
    static TemplateFamily family();
    const QString &agent() const { return selectedTitle(); }
};
