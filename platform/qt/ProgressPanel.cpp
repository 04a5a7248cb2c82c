// The progress panel's layout.
#include "platform/qt/ProgressPanel.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include "platform/qt/DialogParts.h"

namespace quillpak {

namespace {

// Room for a file name of this many average characters before the field scrolls.
constexpr int kNameCharacters = 34;

}  // namespace

ProgressPanel::ProgressPanel(const ProgressPanelIds& ids, QWidget* parent) : QWidget(parent) {
    QLineEdit* currentName = MakeReadOnlyField(ids.currentName);
    currentName->setMinimumWidth(currentName->fontMetrics().averageCharWidth() * kNameCharacters);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(QStringLiteral("Processing File:")));
    nameRow->addWidget(currentName, 1);

    auto* group = new QGroupBox(QStringLiteral("Progress"));
    auto* bars = new QFormLayout(group);
    bars->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bars->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    bars->addRow(QStringLiteral("This file:"), MakePercentBar(ids.fileBar));
    bars->addRow(QStringLiteral("All files:"), MakePercentBar(ids.totalBar));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(nameRow);
    layout->addWidget(group);
}

}  // namespace quillpak
