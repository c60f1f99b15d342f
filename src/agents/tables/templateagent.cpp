/*
 * Builds a form field with a fresh random UUID as its id, so no two made fields share an identity.
 */
#include "templateagent.h"

InputField InputField::make(const QString &type, const QString &label,
                            std::optional<QString> placeholder, std::optional<QStringList> options)
{
    return InputField{QUuid::createUuid(), type, label, std::move(placeholder), std::move(options)};
}
