#pragma once

class QStyle;

// The application's style: Fusion, with a focus ring on flat buttons too (an icon-only copy or
// page button), which Fusion draws without any mark of the keyboard focus.
QStyle *makeAppStyle();
