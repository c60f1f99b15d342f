#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// One field of an agent's form. `label` is also the key under which a screen keeps the entered
// value and the name that starts the field's line in the prompt.
struct InputField
{
    QUuid id;     // fresh for every field value made; the identity of the field's row in the form
    QString type; // "text", "textarea" or "select"
    QString label;
    std::optional<QString> placeholder; // "text" and "textarea" only
    std::optional<QStringList> options; // "select" only, in menu order

    static InputField make(const QString &type, const QString &label,
                           std::optional<QString> placeholder = std::nullopt,
                           std::optional<QStringList> options = std::nullopt);
};

// The fixed parts of an agent's prompt; the screen numbers the steps and bullets the guidelines.
struct PromptTemplate
{
    QString introduction;
    QStringList structure;
    QStringList toneGuidelines;
    QString closing;
};

// The customer-support and human-resources families use the same two shapes.
using CustomerSupportInputField = InputField;
using HRInputField = InputField;
using CustomerSupportPromptTemplate = PromptTemplate;
using HRPromptTemplate = PromptTemplate;

// What every family's agent has and what a template screen reads of it. `color` is the name of a
// standard tint ("yellow", "indigo", ...); no screen shows it or the description.
struct TemplateAgent
{
    QString title;
    QString description;
    QString color;
    QList<InputField> inputs; // in form order
    PromptTemplate promptTemplate;
};

struct MarketingCategory : TemplateAgent
{
};

struct SalesCategory : TemplateAgent
{
};

struct CustomerSupportAgent : TemplateAgent
{
    QUuid id;
    QString icon; // symbol name
};

struct HRAgent : TemplateAgent
{
    QString icon; // symbol name, shown in the agent picker
};
