/*
 * Builds the image generator screen and runs the whole round trip from prompt to saved file. The
 * constructor assembles five sections: examples, prompt editor, size picker, Generate button and
 * image area. A press of Generate bumps m_generation, cancels any running download and asks the
 * gateway, picking the backend from the selected image model. The gateway's text answer is taken
 * as an image address; applyImageResult and showDownload drop anything tagged with an older
 * generation before imagedownload fetches the picture into ImageFrame. Saving copies the image,
 * asks the save panel for a path and encodes the PNG on a worker, reporting only failures.
 */
#include "imagegeneratorview.h"

#include "imagedownload.h"
#include "pngsaving.h"

#include "conversations/copyfeedback.h"
#include "gateway/apierror.h"
#include "gateway/apimanager.h"
#include "platform/background.h"
#include "platform/iconprovider.h"
#include "platform/theme.h"
#include "platform/themepanel.h"
#include "platform/util.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <functional>

namespace {

// Shown when the gateway's answer is no usable address, when a download fails with an empty
// description, and as the prefix to a save report's description.
const QString kInvalidImageUrl = QStringLiteral("Invalid image URL");
const QString kFailedToLoadImage = QStringLiteral("Failed to load image");
const QString kFailedToSaveImage = QStringLiteral("Failed to save image: ");

// A row the whole of which is one button: its children lay it out, it takes the clicks and the
// keyboard (Space or Return) and shows a ring while it has the focus.
class TapRow final : public QAbstractButton
{
public:
    // StrongFocus lets both Tab and a click give the row focus, which is what makes the focus ring
    // and the key handling reachable.
    explicit TapRow(QWidget *parent) : QAbstractButton(parent)
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

    // The row has no content of its own to measure, so both hints come from the layout the caller
    // installs; with no layout yet they are empty sizes.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    // Only the focus ring is painted here; the child labels draw the content. The rect is inset by
    // 1 so the 2-pixel pen stays inside the widget's bounds.
    void paintEvent(QPaintEvent *) override
    {
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(theme::tint(theme::Tint::blue), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }

    // Space is left to QAbstractButton's own handling; Return and Enter click at once on the
    // press.
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
};

// The size picker reads as the other menus do: a picker named by the chosen size, whose list
// holds the sizes, the chosen one selected; an option's action chooses it.
class AccessibleSegmentStrip final : public QAccessibleWidget
{
public:
    // Gives the strip the combo box role so it is announced like the other pickers.
    explicit AccessibleSegmentStrip(QWidget *strip)
        : QAccessibleWidget(strip, QAccessible::ComboBox)
    {
    }

    // The value is the strip's accessible name, which refreshSizeButtons keeps equal to the chosen
    // size's raw text, for example "512x512".
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return widget()->accessibleName();
        return QAccessibleWidget::text(kind);
    }
};

// Presents one size segment as a list item whose selection follows the button's checked state.
class AccessibleSizeOption final : public QAccessibleWidget
{
public:
    explicit AccessibleSizeOption(QWidget *option)
        : QAccessibleWidget(option, QAccessible::ListItem)
    {
    }

    // Every option is selectable; selected mirrors isChecked, so it stays in step with setChecked
    // calls from refreshSizeButtons.
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = button()->isChecked();
        return state;
    }

    QStringList actionNames() const override
    {
        return QStringList{pressAction(), toggleAction()} + QAccessibleWidget::actionNames();
    }

    // Press and toggle both click the segment, which goes through its toggled handler and selects
    // that size; any other action goes to the base class.
    void doAction(const QString &action) override
    {
        if (action == pressAction() || action == toggleAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    // The cast holds because the factory builds this class only for objects that pass qobject_cast
    // to QAbstractButton.
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

const QLatin1String kSizePickerName("sizePicker");
const QLatin1String kSizeListName("sizeOptions");

// Installed once as a Qt accessibility factory; returning nullptr for every other object leaves
// them to the remaining factories and Qt's defaults.
QAccessibleInterface *accessibleSegmentStrip(const QString &, QObject *object)
{
    // (The class names are not unique to these: they are told by their object names.)
    if (!object || !object->isWidgetType())
        return nullptr;
    // The isWidgetType check above is what makes this cast valid.
    auto *widget = static_cast<QWidget *>(object);
    if (object->objectName() == kSizePickerName)
        return new AccessibleSegmentStrip(widget);
    if (object->objectName() == kSizeListName)
        return new QAccessibleWidget(widget, QAccessible::List);
    // Asked for while a segment is built, before it has a name of its own.
    if (object->parent() && object->parent()->objectName() == kSizeListName &&
        qobject_cast<QAbstractButton *>(object))
        return new AccessibleSizeOption(widget);
    return nullptr;
}

// The generated image: fitted inside its square, the square's corners rounded, under a soft
// shadow.
class ImageFrame final : public QWidget
{
public:
    // The accessible name lets a screen reader announce the image, which has no text of its own.
    explicit ImageFrame(QWidget *parent) : QWidget(parent)
    {
        setAccessibleName(QStringLiteral("Generated image"));
        auto *shadow = new QGraphicsDropShadowEffect(this);
        // 0.33 of 255 rounds to 84, a mostly transparent black; the zero offset spreads the shadow
        // evenly on all four sides.
        shadow->setColor(QColor(0, 0, 0, qRound(255 * 0.33)));
        // Qt's blur radius spreads about half as far as the shadow radius the layout speaks of.
        shadow->setBlurRadius(5 * 2);
        shadow->setOffset(0, 0);
        setGraphicsEffect(shadow);
    }

    // update() schedules a repaint so the new image appears on the next paint.
    void setImage(const QImage &image)
    {
        m_image = image;
        update();
    }

    // The frame is always square; setSelectedSize passes side(size), for example 512 for the
    // medium size.
    void setSide(int side) { setFixedSize(side, side); }

protected:
    // Nothing is painted while no image is set, so the empty frame shows only its shadow.
    void paintEvent(QPaintEvent *) override
    {
        if (m_image.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 8, 8);
        // The rounded clip path cuts the image's corners at an 8-pixel radius.
        painter.setClipPath(clip);
        // The image keeps its aspect ratio inside the square: a 1024x768 image in a 512 frame
        // becomes 512x384, centred with 64 pixels free above and below.
        QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), fitted);
        target.moveCenter(QRectF(rect()).center());
        painter.drawImage(target, m_image);
    }

private:
    QImage m_image;
};

// The size picker's segments: one stop for the keyboard, whose arrow keys move the choice; the
// segments themselves take only the mouse. Assistive technology hears it as a picker named by the
// chosen size, labelled by its title, as the settings' pickers are.
class SegmentStrip final : public QWidget
{
public:
    // The strip only reports steps of -1 or +1; what a step selects is decided by the callback
    // from buildSizePicker.
    SegmentStrip(std::function<void(int step)> onStep, QWidget *parent)
        : QWidget(parent), m_onStep(std::move(onStep))
    {
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    // Left and Up step back, Right and Down step forward; every other key goes to QWidget, so Tab
    // still moves the focus out of the strip.
    void keyPressEvent(QKeyEvent *event) override
    {
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            m_onStep(-1);
            return;
        case Qt::Key_Right:
        case Qt::Key_Down:
            m_onStep(1);
            return;
        default:
            QWidget::keyPressEvent(event);
        }
    }

    // A repaint is needed because paintEvent draws the ring only while the strip has focus.
    void focusInEvent(QFocusEvent *event) override
    {
        QWidget::focusInEvent(event);
        update();
    }

    // Repaints so the ring drawn while focused is erased.
    void focusOutEvent(QFocusEvent *event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }

    // Same ring as TapRow's but with radius 8, matching the strip's rounded outline.
    void paintEvent(QPaintEvent *) override
    {
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(theme::tint(theme::Tint::blue), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }

private:
    std::function<void(int)> m_onStep;
};

// Makes a flat, transparent button drawn as link text. The style sheet is built inside the
// followAppearance callback, so the tint colour is computed there rather than fixed once.
QPushButton *linkButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    theme::followAppearance(button, [button] {
        // The style sheet drops the style's focus frame: a ring in the tint marks keyboard focus.
        button->setStyleSheet(
            QStringLiteral("QPushButton { border: 2px solid transparent; border-radius: 4px; "
                           "padding: 1px 3px; background: transparent; color: %1; } "
                           "QPushButton:focus { border-color: %1; }")
                .arg(theme::tintName(theme::Tint::blue)));
    });
    return button;
}

// A section of the form: its headline, then what the caller adds to `layout` below it (vertical)
// or beside it (horizontal).
struct TitledSection
{
    // The container the caller places in its own layout.
    QWidget *section;
    // Already holds the title as its first item; the caller appends its controls after it.
    QBoxLayout *layout;
    // Returned so callers can reuse its text as an accessible name and set its buddy.
    QLabel *title;
};

// The layout is made on `section`, so every widget the caller adds to it becomes a child of the
// section.
TitledSection titledSection(const QString &title, Qt::Orientation orientation, QWidget *parent)
{
    auto *section = new QWidget(parent);
    // The cast gives both branches of the conditional a common type; without it the two layout
    // types would not unify.
    QBoxLayout *layout = orientation == Qt::Vertical
                             ? static_cast<QBoxLayout *>(new QVBoxLayout(section))
                             : new QHBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto *label = new QLabel(title, section);
    label->setFont(theme::headlineFont());
    layout->addWidget(label);
    return {section, layout, label};
}

// All three roles are set because the same helper colours plain labels, text views and labels
// sitting on buttons.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    // Labels on a button draw in the button's text role.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    widget->setPalette(palette);
}

} // namespace

// The build calls must come before followAppearance, whose callback dereferences m_errorLabel,
// m_generateButton, m_sizePicker, m_examplesList and m_chevron; all of these are created first.
ImageGeneratorView::ImageGeneratorView(QWidget *parent)
    : QWidget(parent), m_apiManager(new APIManager(this)),
      m_copyFeedback(new CopyFeedback(kCopiedResetMs, this)),
      m_downloadTimeoutMs(imagedownload::kTimeoutMs), m_savePanel(SavePanel::fileDialog())
{
    // The minimum size keeps the screen from shrinking below 500 by 600.
    setMinimumSize(500, 600);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget follows the viewport's width, so word-wrapped prompts and errors reflow
    // instead of scrolling sideways; NoFocus keeps the scroll area out of the Tab order.
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    // Created without a parent; setWidget below hands it to the scroll area.
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->setSpacing(20);
    layout->addWidget(buildExamples());
    layout->addWidget(buildPrompt());
    layout->addWidget(buildSizePicker(), 0, Qt::AlignLeft);
    layout->addWidget(buildGenerateButton(), 0, Qt::AlignLeft);
    // Plain text keeps a service's error message from being read as rich text; it stays selectable
    // so it can be copied. Hidden until setError gives it a message.
    m_errorLabel = new QLabel(content);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);
    layout->addWidget(buildImageSection());
    // The stretch keeps the sections packed at the top when the window is taller than they are.
    layout->addStretch(1);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);

    // Each change of the copied id relabels the Copy buttons, both when a copy is made and when
    // CopyFeedback clears it.
    connect(m_copyFeedback, &CopyFeedback::copiedIdChanged, this,
            &ImageGeneratorView::refreshCopyButtons);
    theme::followAppearance(this, [this] {
        setTextColor(m_errorLabel, theme::tint(theme::Tint::red));
        refreshGenerateButton();
        refreshSizeButtons();
        refreshExamples();
    });
}

ImageGeneratorView::~ImageGeneratorView()
{
    // The gateway goes first, while the screen is whole: a request still under way is dropped
    // with it and no answer reaches a screen half taken apart.
    delete m_apiManager;
}

// The order here is the picker's left-to-right order, the arrow keys' stepping order and the
// exponent side() uses.
const QList<ImageGeneratorView::ImageSize> &ImageGeneratorView::allSizes()
{
    static const QList<ImageSize> sizes{ImageSize::small, ImageSize::medium, ImageSize::large};
    return sizes;
}

// The text shown on the segments and announced as the picker's value; imageSize parses it back.
// The trailing empty string is reached only for a value outside the enum.
QString ImageGeneratorView::rawValue(ImageSize size)
{
    switch (size) {
    case ImageSize::small:
        return QStringLiteral("256x256");
    case ImageSize::medium:
        return QStringLiteral("512x512");
    case ImageSize::large:
        return QStringLiteral("1024x1024");
    }
    return {};
}

// Inverse of rawValue by linear search over allSizes; text matching no size, such as "300x300",
// gives nullopt.
std::optional<ImageGeneratorView::ImageSize> ImageGeneratorView::imageSize(const QString &raw)
{
    for (const ImageSize size : allSizes())
        if (rawValue(size) == raw)
            return size;
    return std::nullopt;
}

// The index from allSizes is the shift: small is 0 and gives 256, medium is 1 and gives 512, large
// is 2 and gives 1024.
int ImageGeneratorView::side(ImageSize size)
{
    // 256 doubled once per step along the picker.
    return 256 << allSizes().indexOf(size);
}

// Each entry pairs a title with a prompt. An entry's index in this list serves both as the copy id
// and as the argument to useExample.
const QList<ImageGeneratorView::ExamplePrompt> &ImageGeneratorView::examplePrompts()
{
    static const QList<ExamplePrompt> prompts{
        {QStringLiteral("Logo"),
         QStringLiteral("Create a modern and sleek logo for a sustainable energy company named "
                        "'EcoVolt'. The logo should incorporate elements of a lightning bolt and a "
                        "leaf, using shades of green and blue. The design should be minimalist yet "
                        "impactful, suitable for both digital and print media.")},
        {QStringLiteral("Product Image"),
         QStringLiteral("Generate a photorealistic image of a futuristic smartwatch. The watch "
                        "should have a sleek, curved glass display that extends to the edges. Show "
                        "holographic projections of health stats and notifications floating above "
                        "the watch face. The watch band should be made of a textured, metallic "
                        "material. Place the watch on a reflective surface with soft, futuristic "
                        "lighting.")},
        {QStringLiteral("E-commerce Banner"),
         QStringLiteral("Design a vibrant and eye-catching e-commerce banner for a summer sale. "
                        "The banner should feature a tropical beach scene with crystal clear water "
                        "and palm trees. Incorporate summer-related products like sunglasses, "
                        "beach balls, and flip-flops scattered artistically across the sand. Use "
                        "bold, sans-serif typography for the text 'Summer Blowout Sale - Up to 70% "
                        "Off!' with the text color contrasting well against the background.")},
        {QStringLiteral("Social Media Post"),
         QStringLiteral("Create an inspirational social media post image featuring a serene "
                        "mountain landscape at sunset. In the foreground, show a silhouette of a "
                        "person standing on a cliff edge, arms raised in triumph. Overlay the "
                        "image with the quote 'The only limit is the one you set yourself' in a "
                        "modern, easily readable font. Use a color scheme that complements the "
                        "warm sunset tones.")},
        {QStringLiteral("Book Cover"),
         QStringLiteral("Design a captivating book cover for a fantasy novel titled 'The "
                        "Enchanted Codex'. The cover should depict an ancient, ornate book "
                        "floating in a mystical forest clearing. Magical particles and wisps of "
                        "light should be emanating from the book's open pages. Incorporate "
                        "elements of nature like vines and leaves intertwining with the book. Use "
                        "a rich color palette with deep greens, purples, and gold accents. The "
                        "title should be prominently displayed in an elegant, fantasy-style "
                        "font.")},
    };
    return prompts;
}

// Order matters: the generation is bumped before anything else, so every answer or download still
// in flight compares unequal and is dropped. Models other than the DALL-E and Together constants
// all go to fal.
void ImageGeneratorView::generateImage()
{
    // A download of an earlier image that is still under way will not be shown any more.
    ++m_generation;
    imagedownload::cancel(m_download);
    setGenerating(true);
    setError(std::nullopt);

    // A reference into the gateway's stored selection, read before either request starts.
    const QString &model = m_apiManager->selectedImageModel();
    // A snapshot taken now; applyImageResult compares it against m_generation when the answer
    // comes back.
    const quint64 generation = m_generation;
    // The QPointer lets the completion skip a view that has been deleted before the gateway
    // answers.
    QPointer<ImageGeneratorView> self(this);
    const auto completion = [self, generation](const TextResult &result) {
        if (self)
            postToMain(self,
                       [self, result, generation] { self->applyImageResult(result, generation); });
    };
    if (model == kDallEModel)
        m_apiManager->generateImageWithDallE(m_prompt, completion);
    else if (model == kTogetherModel)
        m_apiManager->generateImageWithTogether(m_prompt, completion);
    else
        generateWithFal();
}

// With no fal key nothing is sent: the missing-key error goes through handleImageResult, so it
// ends generating and shows like any other failed answer.
void ImageGeneratorView::generateWithFal()
{
    // A copy of the prompt is taken before the request starts.
    const QString prompt = m_prompt;
    if (m_apiManager->falAIKey.isEmpty()) {
        handleImageResult(TextResult::failure(APIError(APIError::missingAPIKey)));
        return;
    }
    QPointer<ImageGeneratorView> self(this);
    const quint64 generation = m_generation;
    m_apiManager->generateImageWithFal(prompt, [self, generation](const TextResult &result) {
        if (self)
            postToMain(self,
                       [self, result, generation] { self->applyImageResult(result, generation); });
    });
}

// Routes a locally made result through postToMain, tagged with the current generation, along the
// same path the gateway's answers take.
void ImageGeneratorView::handleImageResult(const TextResult &result)
{
    postToMain(this,
               [this, result, generation = m_generation] { applyImageResult(result, generation); });
}

// A result from an earlier press is ignored without touching the button. If Generate is pressed
// twice, the first answer carries 1 while m_generation is 2, so only the second answer ends the
// generating state.
void ImageGeneratorView::applyImageResult(const TextResult &result, quint64 generation)
{
    if (generation != m_generation)
        return;
    setGenerating(false);
    if (!result.isSuccess()) {
        setError(result.error().localizedDescription);
        return;
    }
    // On success the value is the address text, which loadImage validates and downloads.
    loadImage(result.value());
}

// imageAddress rejects text that is not a URL, uses another scheme, or names a file outside the
// temporary image folder, and any of these is reported as an invalid URL. Any earlier download is
// cancelled first, so m_download only ever tracks one transfer.
void ImageGeneratorView::loadImage(const QString &address)
{
    const std::optional<QUrl> url = imagedownload::imageAddress(address);
    if (!url) {
        setError(kInvalidImageUrl);
        return;
    }
    imagedownload::cancel(m_download);
    const quint64 generation = m_generation;
    // The lambda captures this directly; imagedownload does not run the completion once `this`,
    // passed as the context, has been destroyed.
    m_download = imagedownload::start(
        m_network, *url, this,
        [this, generation](const Result<QImage> &download) { showDownload(download, generation); },
        m_downloadTimeoutMs, m_downloadDeadlineMs);
}

void ImageGeneratorView::showDownload(const Result<QImage> &download, quint64 generation)
{
    // An image that belongs to an earlier press of Generate never replaces a newer one.
    if (generation != m_generation)
        return;
    if (download.isSuccess()) {
        setGeneratedImage(download.value());
        return;
    }
    // An empty description marks data that is not an image within the decoder's caps, so the
    // generic message stands in for it.
    const QString &reason = download.error().localizedDescription;
    setError(reason.isEmpty() ? kFailedToLoadImage : reason);
}

// Does nothing while no image is shown. The image is copied into the callback, so a later Generate
// cannot change what gets written; a missing or empty path means the dialog was cancelled.
void ImageGeneratorView::saveImage()
{
    if (m_generatedImage.isNull())
        return;
    QPointer<ImageGeneratorView> self(this);
    const QImage image = m_generatedImage;
    m_savePanel->begin(this, kDefaultFileName, [self, image](const std::optional<QString> &path) {
        if (self && path && !path->isEmpty())
            self->writeImage(image, *path);
    });
}

// Only a failed outcome reaches the screen; every other outcome passes silently.
void ImageGeneratorView::writeImage(const QImage &image, const QString &path)
{
    // Encoding a large image takes a while: it runs on a worker, and only its report comes back.
    runInBackground(
        this, [image, path] { return pngsaving::write(image, path); },
        [this](const pngsaving::Report &report) {
            if (report.outcome == pngsaving::Outcome::failed)
                setError(kFailedToSaveImage + report.description);
        });
}

// The index as text, for example "2", is the id CopyFeedback tracks and refreshCopyButtons matches
// against.
void ImageGeneratorView::copyPrompt(const QString &prompt, int index)
{
    m_copyFeedback->copy(QString::number(index), prompt);
}

// Turns the stored id back into the example index; nullopt while nothing is marked as copied.
std::optional<int> ImageGeneratorView::copiedPromptIndex() const
{
    if (const std::optional<QString> &id = m_copyFeedback->copiedId())
        return id->toInt();
    return std::nullopt;
}

// An index outside the examples list is ignored rather than read out of range.
void ImageGeneratorView::useExample(int index)
{
    if (index < 0 || index >= examplePrompts().size())
        return;
    setPrompt(examplePrompts().at(index).prompt);
}

void ImageGeneratorView::toggleExamples()
{
    m_showExamples = !m_showExamples;
    refreshExamples();
}

// The comparison avoids setPlainText when the text already matches, since that would reset the
// cursor and emit textChanged again. m_prompt is set here too, so it is correct even when the
// editor is left untouched.
void ImageGeneratorView::setPrompt(const QString &prompt)
{
    if (m_editor->toPlainText() != prompt)
        m_editor->setPlainText(prompt);
    m_prompt = prompt;
    refreshGenerateButton();
}

// Reached from the arrow keys and from a segment's toggled signal. refreshSizeButtons then calls
// setChecked, which emits toggled again, but that handler ignores a size that is already selected,
// so the loop stops.
void ImageGeneratorView::setSelectedSize(ImageSize size)
{
    m_selectedSize = size;
    refreshSizeButtons();
    // The cast holds because buildImageSection stores an ImageFrame in m_imageFrame.
    static_cast<ImageFrame *>(m_imageFrame)->setSide(side(size));
}

// Replaces the file dialog panel installed by the constructor; saveImage uses whichever panel is
// current.
void ImageGeneratorView::setSavePanel(std::unique_ptr<SavePanel> panel)
{
    m_savePanel = std::move(panel);
}

// Spontaneous show events come from the window system, for example restoring a minimised window,
// and do not reload the keys.
void ImageGeneratorView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Keys and the image model saved in the settings screen since the gateway was made take effect
    // each time the screen appears.
    if (!event->spontaneous())
        m_apiManager->loadAPIKeys();
}

// The header toggles the list of examples; each example row offers Use This Prompt and Copy, both
// of which act through the example's index.
QWidget *ImageGeneratorView::buildExamples()
{
    // The panel is white in either appearance; its header keeps black text on it.
    auto *panel = new ThemePanel([] { return QColor(Qt::white); }, 10, this);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(15);

    // The button's own text carries the accessible name, while the title label below only displays
    // it.
    auto *header = new TapRow(panel);
    header->setText(QStringLiteral("Examples You Can Use"));
    header->setAccessibleName(header->text());
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(4, 4, 4, 4);
    auto *bulb = new QLabel(header);
    auto *title = new QLabel(header->text(), header);
    title->setFont(theme::headlineFont());
    m_chevron = new QLabel(header);
    // The labels let mouse events through, so a click anywhere on the header lands on the TapRow.
    for (QLabel *label : {bulb, title, m_chevron})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerLayout->addWidget(bulb);
    headerLayout->addWidget(title);
    headerLayout->addStretch(1);
    headerLayout->addWidget(m_chevron);
    connect(header, &QAbstractButton::clicked, this, &ImageGeneratorView::toggleExamples);
    theme::followAppearance(bulb, [bulb, title] {
        setTextColor(title, Qt::black);
        bulb->setPixmap(IconProvider::pixmap(QStringLiteral("lightbulb.fill"),
                                             theme::tint(theme::Tint::yellow), 18));
    });
    // m_examplesHeader keeps a handle on the header row.
    m_examplesHeader = header;
    layout->addWidget(header);

    // Its visibility follows m_showExamples through refreshExamples, which also flips the chevron.
    m_examplesList = new QWidget(panel);
    auto *listLayout = new QVBoxLayout(m_examplesList);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(10);
    const QList<ExamplePrompt> &examples = examplePrompts();
    // The loop index is captured by both buttons. m_copyButtons is appended in this same order,
    // which refreshCopyButtons relies on when it matches buttons to ids by position.
    for (int index = 0; index < examples.size(); ++index) {
        const ExamplePrompt &example = examples.at(index);
        auto *row = new ThemePanel([] { return theme::controlBackground(); }, 8, m_examplesList);
        auto *rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(8, 8, 8, 8);
        rowLayout->setSpacing(5);
        auto *rowTitle = new QLabel(example.title, row);
        rowTitle->setFont(theme::subheadlineFont(QFont::Medium));
        auto *text = new QLabel(example.prompt, row);
        text->setFont(theme::captionFont());
        text->setWordWrap(true);
        text->setTextFormat(Qt::PlainText);
        theme::followAppearance(row, [rowTitle, text] {
            setTextColor(rowTitle, theme::primaryText());
            setTextColor(text, theme::secondaryText());
        });
        auto *buttons = new QHBoxLayout;
        buttons->setContentsMargins(0, 0, 0, 0);
        auto *use = linkButton(QStringLiteral("Use This Prompt"), row);
        // Every row has identical button labels; the example's title tells them apart for
        // assistive technology.
        use->setAccessibleDescription(example.title);
        connect(use, &QPushButton::clicked, this, [this, index] { useExample(index); });
        auto *copy = linkButton(QStringLiteral("Copy"), row);
        copy->setAccessibleDescription(example.title);
        // The prompt is looked up again by index at click time, not captured when the row is
        // built.
        connect(copy, &QPushButton::clicked, this,
                [this, index] { copyPrompt(examplePrompts().at(index).prompt, index); });
        buttons->addWidget(use);
        buttons->addStretch(1);
        buttons->addWidget(copy);
        rowLayout->addWidget(rowTitle);
        rowLayout->addWidget(text);
        rowLayout->addLayout(buttons);
        listLayout->addWidget(row);
        m_useButtons.append(use);
        m_copyButtons.append(copy);
    }
    layout->addWidget(m_examplesList);
    return panel;
}

// The editor sits in a themed, outlined frame of fixed height, with the section title as its
// accessible name and buddy.
QWidget *ImageGeneratorView::buildPrompt()
{
    const auto [section, layout, label] =
        titledSection(QStringLiteral("Enter your prompt:"), Qt::Vertical, this);

    auto *frame = new ThemePanel([] { return theme::textBackground(); }, 8, section);
    frame->setOutline([] { return theme::secondaryText(); }, 1);
    // The frame's height is fixed at 100, and the editor scrolls inside it.
    frame->setFixedHeight(100);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(6, 4, 6, 4);
    m_editor = new QPlainTextEdit(frame);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setAccessibleName(label->text());
    // Tab leaves the editor, so the keyboard reaches the controls below it.
    m_editor->setTabChangesFocus(true);
    // The buddy ties the title label to the editor.
    label->setBuddy(m_editor);
    // m_prompt follows every keystroke, and refreshGenerateButton enables Generate only while the
    // prompt is non-empty.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        m_prompt = m_editor->toPlainText();
        refreshGenerateButton();
    });
    frameLayout->addWidget(m_editor);
    layout->addWidget(frame);
    return section;
}

// The picker strip holds a named list of checkable segments, one per size, and is wired for both
// mouse and keyboard.
QWidget *ImageGeneratorView::buildSizePicker()
{
    const auto [section, layout, title] =
        titledSection(QStringLiteral("Select Image Size"), Qt::Horizontal, this);
    // A function-local static is initialised only once, so the factory is installed once per
    // process however many views are built.
    static const bool accessible = [] {
        QAccessible::installFactory(accessibleSegmentStrip);
        return true;
    }();
    Q_UNUSED(accessible);
    // Steps from the current size's index: medium (1) with Right (+1) gives 2, large. At large
    // another +1 gives 3, out of range, so the choice stays put and never wraps.
    m_sizePicker = new SegmentStrip(
        [this](int step) {
            const int index = int(allSizes().indexOf(m_selectedSize)) + step;
            if (index >= 0 && index < allSizes().size())
                setSelectedSize(allSizes().at(index));
        },
        section);
    // The factory recognises the strip and its list by these object names.
    m_sizePicker->setObjectName(kSizePickerName);
    auto *strip = new QHBoxLayout(m_sizePicker);
    strip->setContentsMargins(3, 3, 3, 3);
    // The segments sit on a list of their own, which is what assistive technology lists.
    auto *list = new QWidget(m_sizePicker);
    list->setObjectName(kSizeListName);
    strip->addWidget(list);
    auto *segments = new QHBoxLayout(list);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    // autoExclusive works among siblings, so the shared parent `list` keeps exactly one segment
    // checked. NoFocus leaves the strip as the single keyboard stop.
    for (const ImageSize size : allSizes()) {
        auto *segment = new QPushButton(rawValue(size), list);
        segment->setAccessibleName(rawValue(size));
        segment->setCheckable(true);
        segment->setAutoExclusive(true);
        segment->setFocusPolicy(Qt::NoFocus);
        segment->setFont(theme::headlineFont());
        segment->setCursor(Qt::PointingHandCursor);
        // toggled also fires when a segment is unchecked, hence the test on checked. The second
        // test stops the echo from refreshSizeButtons' setChecked.
        connect(segment, &QPushButton::toggled, this, [this, size](bool checked) {
            if (checked && m_selectedSize != size)
                setSelectedSize(size);
        });
        segments->addWidget(segment);
        m_sizeButtons.append(segment);
    }
    title->setBuddy(m_sizePicker);
    layout->addWidget(m_sizePicker);
    // Checks the segment for the starting size and sets the picker's accessible name before
    // anything is shown.
    refreshSizeButtons();
    return section;
}

// The button is capped at 200 pixels wide; the initial refresh gives it its text, enabled state
// and style before it is first shown.
QWidget *ImageGeneratorView::buildGenerateButton()
{
    m_generateButton = new QPushButton(QStringLiteral("Generate Image"), this);
    m_generateButton->setMaximumWidth(200);
    m_generateButton->setIconSize(QSize(16, 16));
    m_generateButton->setCursor(Qt::PointingHandCursor);
    m_generateButton->setIcon(IconProvider::icon(QStringLiteral("photo"), Qt::white, 16));
    connect(m_generateButton, &QPushButton::clicked, this, &ImageGeneratorView::generateImage);
    refreshGenerateButton();
    return m_generateButton;
}

// The section stays hidden until setGeneratedImage receives a non-null image; the frame starts at
// the side of the starting size.
QWidget *ImageGeneratorView::buildImageSection()
{
    m_imageSection = new QWidget(this);
    auto *layout = new QVBoxLayout(m_imageSection);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    m_downloadButton = new QPushButton(QStringLiteral("Download Image"), m_imageSection);
    theme::followAppearance(m_downloadButton, [this] {
        m_downloadButton->setIcon(
            IconProvider::icon(QStringLiteral("arrow.down.circle"), theme::primaryText(), 16));
    });
    connect(m_downloadButton, &QPushButton::clicked, this, &ImageGeneratorView::saveImage);
    auto *frame = new ImageFrame(m_imageSection);
    frame->setSide(side(m_selectedSize));
    m_imageFrame = frame;
    layout->addWidget(m_downloadButton, 0, Qt::AlignHCenter);
    layout->addWidget(m_imageFrame, 0, Qt::AlignHCenter);
    m_imageSection->hide();
    return m_imageSection;
}

void ImageGeneratorView::setGenerating(bool generating)
{
    // Disabling the focused button would push the keyboard focus on to the next control, maybe
    // out of the screen: it waits on the screen itself and comes back when the button does.
    const bool parkFocus = generating && m_generateButton->hasFocus();
    // Where the focus waits, it says what is going on ("Generating...").
    setAccessibleName(generating ? QStringLiteral("Generating...") : QString());
    if (parkFocus)
        setFocus(Qt::OtherFocusReason);
    // The flag must be set before refreshGenerateButton, which reads it for the text and the
    // enabled state.
    m_isGenerating = generating;
    refreshGenerateButton();
    // Focus returns to the button only if it is still parked on the screen and the button is
    // enabled, which needs a non-empty prompt; focus the user moved elsewhere stays where it is.
    if (!generating && hasFocus() && m_generateButton->isEnabled())
        m_generateButton->setFocus(Qt::OtherFocusReason);
}

// nullopt hides the label; a value, even an empty string, shows it.
void ImageGeneratorView::setError(const std::optional<QString> &message)
{
    m_error = message;
    m_errorLabel->setText(message.value_or(QString()));
    m_errorLabel->setVisible(message.has_value());
}

// The section shows only for a non-null image, so a null image also hides the Download button.
void ImageGeneratorView::setGeneratedImage(const QImage &image)
{
    m_generatedImage = image;
    static_cast<ImageFrame *>(m_imageFrame)->setImage(image);
    m_imageSection->setVisible(!image.isNull());
}

// Shows or hides the list and points the chevron up while it is open.
void ImageGeneratorView::refreshExamples()
{
    m_examplesList->setVisible(m_showExamples);
    m_chevron->setPixmap(IconProvider::pixmap(m_showExamples ? QStringLiteral("chevron.up")
                                                             : QStringLiteral("chevron.down"),
                                              theme::tint(theme::Tint::gray), 16));
}

// Button n reads "Copied!" only while CopyFeedback reports id n as copied, otherwise "Copy".
void ImageGeneratorView::refreshCopyButtons()
{
    for (int index = 0; index < m_copyButtons.size(); ++index)
        m_copyButtons.at(index)->setText(m_copyFeedback->isCopied(QString::number(index))
                                             ? QStringLiteral("Copied!")
                                             : QStringLiteral("Copy"));
}

// Enabled only with a non-empty prompt and no request under way; a disabled button is drawn gray
// instead of blue.
void ImageGeneratorView::refreshGenerateButton()
{
    m_generateButton->setText(m_isGenerating ? QStringLiteral("Generating...")
                                             : QStringLiteral("Generate Image"));
    m_generateButton->setEnabled(!m_prompt.isEmpty() && !m_isGenerating);
    const QColor background =
        theme::tint(m_generateButton->isEnabled() ? theme::Tint::blue : theme::Tint::gray);
    // Keyboard focus shows as a ring in the text colour, which stands out from the blue.
    m_generateButton->setStyleSheet(
        QStringLiteral("QPushButton { padding: 8px 18px; border: 2px solid transparent; "
                       "border-radius: 10px; background: %1; color: white; } "
                       "QPushButton:focus { border-color: %2; }")
            .arg(background.name(QColor::HexArgb), theme::primaryText().name(QColor::HexArgb)));
}

// The announcement fires only when the picker's name differs from the chosen size. The first call,
// before any name is set, and each real change announce it; a reapplication after an appearance
// change does not.
void ImageGeneratorView::refreshSizeButtons()
{
    const QString blue = theme::tintName(theme::Tint::blue);
    const QString border = theme::tint(theme::Tint::gray).name(QColor::HexArgb);
    // A screen reader hears the new choice: the picker's value and the options' selection.
    const bool announce = m_sizePicker->accessibleName() != rawValue(m_selectedSize);
    if (announce) {
        m_sizePicker->setAccessibleName(rawValue(m_selectedSize));
        QAccessibleValueChangeEvent event(m_sizePicker, rawValue(m_selectedSize));
        QAccessible::updateAccessibility(&event);
    }
    // With three segments, the first rounds its left corners (6, 0), the middle one stays square
    // (0, 0) and the last rounds its right corners (0, 6), so together they look like one control.
    for (int index = 0; index < m_sizeButtons.size(); ++index) {
        QPushButton *segment = m_sizeButtons.at(index);
        const bool first = index == 0;
        const bool last = index == m_sizeButtons.size() - 1;
        segment->setChecked(allSizes().at(index) == m_selectedSize);
        if (announce) {
            QAccessible::State changed;
            changed.selected = true;
            QAccessibleStateChangeEvent event(segment, changed);
            QAccessible::updateAccessibility(&event);
        }
        // QString::arg fills the lowest-numbered marker left, so the first call fills %1 to %3 and
        // each chained call fills %4, %5 and %6 in turn.
        segment->setStyleSheet(
            QStringLiteral(
                "QPushButton { padding: 4px 12px; border: 1px solid %1; background: %2; "
                "color: %3; border-top-left-radius: %4px; border-bottom-left-radius: %4px; "
                "border-top-right-radius: %5px; border-bottom-right-radius: %5px; } "
                "QPushButton:checked { background: %6; color: white; }")
                .arg(border, theme::controlBackground().name(QColor::HexArgb),
                     theme::primaryText().name(QColor::HexArgb))
                .arg(first ? 6 : 0)
                .arg(last ? 6 : 0)
                .arg(blue));
    }
}
