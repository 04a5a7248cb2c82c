// The progress display the archiver's processing dialog and the self-extractor's window share:
// the name of the file being processed after "Processing File:", then a "Progress" group with
// the bar of the current file ("This file:") and the bar of the whole run ("All files:").
#pragma once

#include <QWidget>

namespace quillpak {

// Each program numbers the panel's controls itself; it finds them by those ids (ControlById) to
// show the name and move the bars.
struct ProgressPanelIds {
    int currentName;
    int fileBar;
    int totalBar;
};

class ProgressPanel final : public QWidget {
public:
    explicit ProgressPanel(const ProgressPanelIds& ids, QWidget* parent = nullptr);
};

}  // namespace quillpak
