/*
 * Holds the settings screen's edited state. Model choices start from the defaults store, and keys
 * are read with m_keychain.get. Each setter stores its value and signals. m_loadedKeys records
 * each key as last read or written, so later cache reads and saves can tell user edits apart.
 * saveSettings writes the model choices at once, then starts keychain writes counted by
 * m_pendingWrites; savingChanged marks the start and end of that wait, and saveEnded reports the
 * failures once the count reaches zero.
 */
#include "settingsviewmodel.h"

#include "platform/defaultsstore.h"
#include "platform/keycache.h"

namespace {
const QString kTextModelKey = QStringLiteral("selectedTextModel");
const QString kImageModelKey = QStringLiteral("selectedImageModel");
const QString kOpenAIKey = QStringLiteral("openAIKey");
const QString kFalAIKey = QStringLiteral("falAIKey");
const QString kClaudeKey = QStringLiteral("claudeKey");
} // namespace

SettingsViewModel::SettingsViewModel(QObject *parent)
    : QObject(parent),
      m_selectedTextModel(defaults::string(kTextModelKey, APIManager::kDefaultTextModel)),
      m_selectedImageModel(defaults::string(kImageModelKey, APIManager::kDefaultImageModel))
{
    loadAPIKeys();
    // Keys that arrive after the screen opened fill the fields the user has not edited.
    connect(&KeyCache::instance(), &KeyCache::keysRead, this, [this] { takeKeys(true); });
}

void SettingsViewModel::setSelectedTextModel(const QString &value)
{
    // Emits even when the value is unchanged; the other setters behave the same way.
    m_selectedTextModel = value;
    emit selectedTextModelChanged();
}

void SettingsViewModel::setSelectedImageModel(const QString &value)
{
    m_selectedImageModel = value;
    emit selectedImageModelChanged();
}

void SettingsViewModel::setOpenAIKey(const QString &value)
{
    m_openAIKey = value;
    emit openAIKeyChanged();
}

void SettingsViewModel::setFalAIKey(const QString &value)
{
    m_falAIKey = value;
    emit falAIKeyChanged();
}

void SettingsViewModel::setClaudeKey(const QString &value)
{
    m_claudeKey = value;
    emit claudeKeyChanged();
}

void SettingsViewModel::setShowHowItWorks(bool value)
{
    m_showHowItWorks = value;
    emit showHowItWorksChanged();
}

void SettingsViewModel::loadAPIKeys()
{
    takeKeys(false);
}

void SettingsViewModel::takeKeys(bool keepEdits)
{
    // Pairs each storage item with its setter so one loop handles all three keys; the references
    // bind to the namespace constants, which outlive the array.
    const std::pair<const QString &, void (SettingsViewModel::*)(const QString &)> fields[] = {
        {kOpenAIKey, &SettingsViewModel::setOpenAIKey},
        {kFalAIKey, &SettingsViewModel::setFalAIKey},
        {kClaudeKey, &SettingsViewModel::setClaudeKey}};
    for (const auto &[item, setter] : fields) {
        // With keepEdits, a field whose text differs from the last loaded value counts as a user
        // edit and is skipped. For example, loaded "" then typed "abc" keeps "abc" when the cache
        // answers later. A never-loaded item compares against "" from value().
        if (keepEdits && keyValue(item) != m_loadedKeys.value(item))
            continue;
        // A missing value becomes "" and is still recorded as loaded, so an empty field counts as
        // unedited.
        const QString stored = m_keychain.get(item).value_or(QString());
        m_loadedKeys.insert(item, stored);
        (this->*setter)(stored);
    }
}

const QString &SettingsViewModel::keyValue(const QString &item) const
{
    // Any item other than the first two maps to the Claude key.
    if (item == kOpenAIKey)
        return m_openAIKey;
    if (item == kFalAIKey)
        return m_falAIKey;
    return m_claudeKey;
}

void SettingsViewModel::saveSettings()
{
    // A second save while writes are still pending does nothing.
    if (isSaving())
        return;
    defaults::setString(kTextModelKey, m_selectedTextModel);
    defaults::setString(kImageModelKey, m_selectedImageModel);
    defaults::sync();

    QList<std::pair<QString, QString>> writes;
    for (const QString &item : {kOpenAIKey, kFalAIKey, kClaudeKey}) {
        const QString &value = keyValue(item);
        // A key is written when KeyCache reports the item as known or its text differs from
        // m_loadedKeys.
        if (KeyCache::instance().isKnown(item) || value != m_loadedKeys.value(item))
            writes.append({item, value});
    }
    m_saveFailures.clear();
    // With nothing to write, saveEnded fires at once with "" and savingChanged is never emitted.
    if (writes.isEmpty()) {
        emit saveEnded(QString());
        return;
    }
    // The counter is set before any write starts, so a reply that arrives synchronously cannot
    // bring it to zero early.
    m_pendingWrites = writes.size();
    emit savingChanged();
    // Replies may come at once or long after; the screen may be gone by then.
    for (const auto &write : writes) {
        const QString item = write.first;
        const QString value = write.second;
        // Item and value are captured as copies because the callback may run after this loop and
        // its list are gone.
        m_keychain.set(item, value, this, [this, item, value](const QString &failure) {
            // A successful write becomes the new baseline, so that value no longer counts as an
            // edit. Each distinct failure message is kept only once.
            if (failure.isEmpty())
                m_loadedKeys.insert(item, value);
            else if (!m_saveFailures.contains(failure))
                m_saveFailures.append(failure);
            // Only the last reply ends the save. It emits savingChanged, with isSaving now false,
            // and then the failures joined by spaces: distinct failures "A" and "B" give "A B".
            if (--m_pendingWrites > 0)
                return;
            emit savingChanged();
            emit saveEnded(m_saveFailures.join(QLatin1Char(' ')));
        });
    }
}

std::optional<AIModel> SettingsViewModel::selectedTextModelRow() const
{
    // Linear search; a selected id missing from the catalogue yields nullopt.
    for (const AIModel &row : m_apiManager.textModels()) {
        if (row.id == m_selectedTextModel)
            return row;
    }
    return std::nullopt;
}

std::optional<ImageModel> SettingsViewModel::selectedImageModelRow() const
{
    for (const ImageModel &row : m_apiManager.imageModels()) {
        if (row.id == m_selectedImageModel)
            return row;
    }
    return std::nullopt;
}
