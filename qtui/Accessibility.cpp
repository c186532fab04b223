/*
 * Gives screen readers a view of the skinned window's custom controls. A factory installed once
 * with Qt's accessibility system matches widgets by class name. Labels report their window text as
 * their name, with a link or static-text role chosen by their cursor. Progress bars expose a
 * read-only value interface whose figures come from the bar's own messages, together with a
 * localized name and their percentage text.
 */
#include "qtui/Accessibility.h"

#include <memory>

#include <QAccessibleWidget>

#include "core/StringTable.h"
#include "qtui/TextProgressCtrl.h"
#include "qtui/TransparentStatic.h"
#include "skin/WindowLayout.h"

namespace qtui {

namespace {

class CLabelAccessible : public QAccessibleWidget {
 public:
  CLabelAccessible(QWidget* label, QAccessible::Role role) : QAccessibleWidget(label, role) {}
  QString text(QAccessible::Text kind) const override {
    // The static_cast relies on the factory creating this interface only for CTransparentStatic
    // widgets.
    if (kind == QAccessible::Name) return static_cast<const CTransparentStatic*>(widget())->GetWindowText();
    return QAccessibleWidget::text(kind);
  }
};

class CBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit CBarAccessible(QWidget* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}
  void* interface_cast(QAccessible::InterfaceType type) override {
    // Qt asks through interface_cast for the value interface; every other kind goes to the base
    // class.
    if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  // Its position, read as the bar answers its own messages.
  QVariant currentValue() const override { return static_cast<int>(Bar()->SendMessage(kBarGetPos)); }
  // Assistive tools cannot move a bar: writes are ignored.
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return static_cast<int>(Bar()->SendMessage(kBarGetRange, 0)); }
  QVariant minimumValue() const override { return static_cast<int>(Bar()->SendMessage(kBarGetRange, 1)); }
  QVariant minimumStepSize() const override { return 1; }
  // Named as the bar it is, in the user's language; the percentage it shows is its value.
  QString text(QAccessible::Text kind) const override {
    const CTextProgressCtrl* bar = Bar();
    if (kind == QAccessible::Value) return bar->BarText();
    if (kind == QAccessible::Name) {
      // A bar with no entry in kBarNames falls back to the base class's name.
      for (const skin::BarName& named : skin::kBarNames)
        if (named.id == bar->Id()) return QString::fromStdU16String(core::LoadUiString(named.name));
    }
    return QAccessibleWidget::text(kind);
  }

 private:
  CTextProgressCtrl* Bar() const { return static_cast<CTextProgressCtrl*>(widget()); }
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  // Qt's accessibility cache owns what the factory returns.
  if (className == QLatin1String("qtui::CTransparentStatic")) {
    // A pointing-hand cursor marks a label as a link.
    const bool link = widget->cursor().shape() == Qt::PointingHandCursor;
    return std::make_unique<CLabelAccessible>(widget, link ? QAccessible::Link : QAccessible::StaticText).release();
  }
  if (className == QLatin1String("qtui::CTextProgressCtrl")) return std::make_unique<CBarAccessible>(widget).release();
  return nullptr;
}

} // namespace

void InstallAccessibility() {
  // The static initializer runs once, so a call from each window constructor installs the factory
  // only the first time.
  static const bool installed = [] {
    QAccessible::installFactory(&Factory);
    return true;
  }();
  (void)installed;
}

} // namespace qtui
