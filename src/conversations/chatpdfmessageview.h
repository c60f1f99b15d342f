#pragma once

#include "askmemessageview.h"

// One row of the PDF chat's transcript. It looks and copies like the general chat's row, except
// that its context menu copies the text as stored, Markdown marks included.
class ChatPDFMessageView : public AskMeMessageView
{
    Q_OBJECT

public:
    explicit ChatPDFMessageView(const AskMeMessage &message, QWidget *parent = nullptr);

    // The context menu's action: the raw text; the copy button's mark is left alone.
    void copyFromContextMenu();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
};
