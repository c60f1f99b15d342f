#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// One row of the text-model catalogue.
struct AIModel
{
    QString id;
    QString name;
    QString icon;
    QString usage;

    friend bool operator==(const AIModel &, const AIModel &) = default;
};

// One row of the image-model catalogue.
struct ImageModel
{
    QString id;
    QString name;
    QStringList features;

    friend bool operator==(const ImageModel &, const ImageModel &) = default;
};

size_t qHash(const AIModel &model, size_t seed = 0);
size_t qHash(const ImageModel &model, size_t seed = 0);

// The catalogues, built anew on each call, in their fixed order.
QList<AIModel> makeTextModels();
QList<ImageModel> makeImageModels();
