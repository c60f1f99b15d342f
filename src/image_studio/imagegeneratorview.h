#pragma once

#include "imagedownload.h"
#include "savepanel.h"

#include "platform/result.h"

#include <QImage>
#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class APIManager;
class CopyFeedback;
class QAbstractButton;
class QLabel;
class QNetworkReply;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;

// The image studio: a prompt (typed, or taken from one of five examples) goes, exactly as typed,
// to the image service the selected image model names; the image at the address the service
// answers with is downloaded, shown in a square of the chosen size and can be saved as PNG.
class ImageGeneratorView : public QWidget
{
    Q_OBJECT

public:
    // The size picker's choice. It only sets the side of the square the image is shown in; no
    // service is told about it.
    enum class ImageSize
    {
        small,
        medium,
        large
    };

    struct ExamplePrompt
    {
        QString title;
        QString prompt;
    };

    static inline const QString kTogetherModel =
        QStringLiteral("black-forest-labs/FLUX.1-schnell-Free");
    static inline const QString kDallEModel = QStringLiteral("DALL-E");
    static inline const QString kDefaultFileName = QStringLiteral("generated-image.png");
    static constexpr int kCopiedResetMs = 2000;

    explicit ImageGeneratorView(QWidget *parent = nullptr);
    ~ImageGeneratorView() override;

    // The sizes in picker order, their labels ("256x256", ...), the reverse look-up and the side
    // of the square each shows the image in (256, 512, 1024).
    static const QList<ImageSize> &allSizes();
    static QString rawValue(ImageSize size);
    static std::optional<ImageSize> imageSize(const QString &rawValue);
    static int side(ImageSize size);

    static const QList<ExamplePrompt> &examplePrompts();

    // The Generate button's action, and its branch for the fal queue.
    void generateImage();
    void generateWithFal();
    // The completion every image request gets; it only queues its work on the event loop.
    void handleImageResult(const TextResult &result);
    // Downloads the image at `address` and shows it, unless a newer generation began meanwhile.
    void loadImage(const QString &address);
    // "Download Image": asks where to save and writes the shown image there as PNG, under a name
    // that ends in ".png".
    void saveImage();
    // "Copy": the example's prompt goes to the clipboard; the button says "Copied!" for a while.
    void copyPrompt(const QString &prompt, int index);
    // "Use This Prompt": the example's prompt replaces the prompt; nothing is sent.
    void useExample(int index);
    // The examples header: opens or closes the examples panel.
    void toggleExamples();

    // The screen's state.
    APIManager *apiManager() const { return m_apiManager; }
    const QString &prompt() const { return m_prompt; }
    void setPrompt(const QString &prompt);
    const QImage &generatedImage() const { return m_generatedImage; }
    bool isGenerating() const { return m_isGenerating; }
    const std::optional<QString> &error() const { return m_error; }
    ImageSize selectedSize() const { return m_selectedSize; }
    void setSelectedSize(ImageSize size);
    bool showExamples() const { return m_showExamples; }
    // The example whose prompt was just copied.
    std::optional<int> copiedPromptIndex() const;

    // Where "Download Image" asks for a path; the desktop's file dialog unless replaced (tests).
    void setSavePanel(std::unique_ptr<SavePanel> panel);
    // How long a download may stay silent, and take in all, before it fails (tests shorten them).
    void setDownloadTimeoutMs(int ms) { m_downloadTimeoutMs = ms; }
    void setDownloadDeadlineMs(int ms) { m_downloadDeadlineMs = ms; }

    // Parts of the screen, for the tests that drive it.
    QAbstractButton *examplesHeader() const { return m_examplesHeader; }
    QWidget *examplesList() const { return m_examplesList; }
    const QList<QPushButton *> &useButtons() const { return m_useButtons; }
    const QList<QPushButton *> &copyButtons() const { return m_copyButtons; }
    QPlainTextEdit *editor() const { return m_editor; }
    QWidget *sizePicker() const { return m_sizePicker; }
    const QList<QPushButton *> &sizeButtons() const { return m_sizeButtons; }
    QPushButton *generateButton() const { return m_generateButton; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QWidget *imageSection() const { return m_imageSection; }
    QPushButton *downloadButton() const { return m_downloadButton; }
    QWidget *imageFrame() const { return m_imageFrame; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildExamples();
    QWidget *buildPrompt();
    QWidget *buildSizePicker();
    QWidget *buildGenerateButton();
    QWidget *buildImageSection();
    void applyImageResult(const TextResult &result, quint64 generation);
    void showDownload(const Result<QImage> &download, quint64 generation);
    void writeImage(const QImage &image, const QString &path);
    void setGenerating(bool generating);
    void setError(const std::optional<QString> &message);
    void setGeneratedImage(const QImage &image);
    void refreshExamples();
    void refreshCopyButtons();
    void refreshGenerateButton();
    void refreshSizeButtons();

    APIManager *m_apiManager;
    QString m_prompt;
    QImage m_generatedImage;
    bool m_isGenerating = false;
    std::optional<QString> m_error;
    ImageSize m_selectedSize = ImageSize::medium;
    bool m_showExamples = false;
    CopyFeedback *m_copyFeedback;

    // Each Generate press starts a new generation; results and downloads of older ones are
    // dropped.
    quint64 m_generation = 0;
    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_download;
    int m_downloadTimeoutMs;
    int m_downloadDeadlineMs = imagedownload::kDeadlineMs;
    std::unique_ptr<SavePanel> m_savePanel;

    QAbstractButton *m_examplesHeader = nullptr;
    QLabel *m_chevron = nullptr;
    QWidget *m_examplesList = nullptr;
    QList<QPushButton *> m_useButtons;
    QList<QPushButton *> m_copyButtons;
    QPlainTextEdit *m_editor = nullptr;
    QWidget *m_sizePicker = nullptr;
    QList<QPushButton *> m_sizeButtons;
    QPushButton *m_generateButton = nullptr;
    QLabel *m_errorLabel = nullptr;
    QWidget *m_imageSection = nullptr;
    QPushButton *m_downloadButton = nullptr;
    QWidget *m_imageFrame = nullptr;
};
