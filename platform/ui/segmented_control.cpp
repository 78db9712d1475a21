/*
 * Builds a row of checkable push buttons that act as one control. An exclusive QButtonGroup keeps
 * at most one of them checked and numbers them from 0 in label order, so a segment's index is its
 * id in the group. A click passes that index to the action, while SetSelectedSegment changes the
 * selection without running it.
 */
#include "platform/ui/segmented_control.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QWidget>

#include "platform/ui/control_style.h"
#include "platform/ui/text.h"

namespace vorlyn::platform::ui {

namespace {

class SegmentsWidget final : public QWidget {
public:
    explicit SegmentsWidget(const std::vector<std::string>& labels) : group_(new QButtonGroup(this)) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        group_->setExclusive(true);
        int index = 0;
        for (const std::string& label : labels) {
            auto* segment = new QPushButton(ToQString(label), this);
            segment->setCheckable(true);
            segment->setAutoDefault(false);
            layout->addWidget(segment);
            group_->addButton(segment, index++);
        }
        // Also sent when the selected segment is clicked again, so the action can run with no
        // change of selection.
        QObject::connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
            if (action) action(id);
        });
    }

    QButtonGroup& group() { return *group_; }
    std::function<void(int)> action;

private:
    // A Qt child of this widget, which deletes it.
    QButtonGroup* group_;
};

SegmentsWidget& Segments(QWidget* native) { return static_cast<SegmentsWidget&>(*native); }

}  // namespace

SegmentedControl::SegmentedControl(const std::vector<std::string>& labels) : Widget(new SegmentsWidget(labels)) {}

int SegmentedControl::SegmentCount() const {
    return IsAlive() ? static_cast<int>(Segments(native()).group().buttons().size()) : 0;
}

void SegmentedControl::SetSelectedSegment(int index) {
    if (!IsAlive()) return;
    // button gives null for an index that no segment has, and the selection then stays as it was.
    if (QAbstractButton* segment = Segments(native()).group().button(index)) segment->setChecked(true);
}

// checkedId gives -1 while no segment is checked, as at the start; a control whose native widget
// is gone gives the same.
int SegmentedControl::SelectedSegment() const { return IsAlive() ? Segments(native()).group().checkedId() : -1; }

void SegmentedControl::SetFont(const FontSpec& font) {
    if (IsAlive()) ApplyFont(*native(), font);
}

void SegmentedControl::SetAction(std::function<void(int)> action) {
    if (IsAlive()) Segments(native()).action = std::move(action);
}

}  // namespace vorlyn::platform::ui
