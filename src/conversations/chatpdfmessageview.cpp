/*
 * Reuses the general row's layout and copy button, and replaces only the context menu so that it
 * binds this class's copy action.
 */
#include "chatpdfmessageview.h"

#include "copyfeedback.h"

#include "platform/iconprovider.h"

#include <QContextMenuEvent>
#include <QMenu>

ChatPDFMessageView::ChatPDFMessageView(const AskMeMessage &message, QWidget *parent)
    : AskMeMessageView(message, parent)
{
}

void ChatPDFMessageView::copyFromContextMenu()
{
    // message().content is the text as shown, Markdown marks included, with no stripping.
    CopyFeedback::putOnClipboard(message().content);
}

void ChatPDFMessageView::contextMenuEvent(QContextMenuEvent *event)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(IconProvider::icon(QStringLiteral("doc.on.doc"), palette().text().color()),
                    tr("Copy"), this, &ChatPDFMessageView::copyFromContextMenu);
    menu->popup(event->globalPos());
}
