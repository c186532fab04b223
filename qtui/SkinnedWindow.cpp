/*
 * Builds the frameless, fixed-size skinned window from the layout tables: one control for each row
 * of kControls, kept by id in m_controls, with a background picture beneath the rest. Label fonts
 * shrink to fit their rectangles, once at construction and again whenever a label that fits each
 * text gets new text. Separate init calls load the button and background images at the current
 * device pixel ratio, and the window renders them again when it reaches a screen of another
 * density. Mouse, key, close and context-menu handling let a drag move the window, keep Enter and
 * Escape inert, and route closing and About through signals.
 */
#include "qtui/SkinnedWindow.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QWindow>

#include "core/StringTable.h"
#include "qtui/Accessibility.h"
#include "qtui/SkinImages.h"
#include "skin/WindowLayout.h"
#include "window/WindowTables.h"

namespace qtui {

using namespace skin;

namespace {

// The background picture (image 131), drawn at its own size from the top-left corner.
class CBackgroundPicture : public QWidget {
 public:
  explicit CBackgroundPicture(QWidget* parent) : QWidget(parent) {
    // Presses pass through the picture to the window itself, which starts a move.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt does not erase beneath this widget, since its paintEvent draws the picture or fills the
    // area black.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  const QImage& Image() const { return m_image; }
  void SetImage(QImage image) {
    m_image = std::move(image);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Black is shown until InitBackground sets an image, or when no image loaded.
    if (m_image.isNull()) painter.fillRect(rect(), Qt::black);
    else painter.drawImage(QPoint(0, 0), m_image);
  }

 private:
  QImage m_image;
};

} // namespace

CSkinnedWindow::CSkinnedWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setFixedSize(kWindowWidth, kWindowHeight);
  QFont font;
  QStringList faces;
  for (const char16_t* face : kFontFaces) faces << QString::fromStdU16String(face);
  // The faces from kFontFaces are tried in order, with generic sans-serif as the last choice.
  font.setFamilies(faces << QStringLiteral("sans-serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(kFontPixelSize);
  setFont(font);

  InstallAccessibility();
  for (const ControlRow& row : kControls) {
    std::unique_ptr<QWidget> control;
    switch (row.kind) {
      // Labels and path labels share one class, differing in the ellipsis flag; links are
      // clickable labels that start hidden.
      case Kind::Button: control = std::make_unique<CBitmapButtonEx>(this, row.id); break;
      case Kind::Label:
      case Kind::PathLabel:
        control = std::make_unique<CTransparentStatic>(this, row.id, QString::fromUtf8(row.text), false,
                                                       EndsWithEllipsis(row));
        break;
      case Kind::Link:
        control = std::make_unique<CTransparentStatic>(this, row.id, QString::fromUtf8(row.text), true);
        break;
      case Kind::Bar: control = std::make_unique<CTextProgressCtrl>(this, row.id); break;
      case Kind::Background:
        control = std::make_unique<CBackgroundPicture>(this);
        // The tables must hold a Background row, because m_pBackground is used without a check
        // below.
        m_pBackground = control.get();
        break;
    }
    control->setGeometry(row.x, row.y, row.w, row.h);
    // Each control gets the window's filter, so the key rules also apply to keys aimed at a
    // control.
    control->installEventFilter(this);
    if (row.kind == Kind::Link) control->hide();
    m_controls[row.id] = std::move(control);
  }
  // Lowered so every control created after the picture is drawn above it.
  m_pBackground->lower();
  FitLabelFonts();
  // Tab moves between the buttons in reading order; screen readers say each button's name in the
  // user's language (their faces are pictures); the keyboard starts on Start.
  QWidget* previousButton = nullptr;
  for (const ButtonRow& row : kButtons) {
    CBitmapButtonEx* button = Button(row.id);
    button->setAccessibleName(QString::fromStdU16String(core::LoadUiString(row.name)));
    // The tab order chains the buttons in the order kButtons lists them.
    if (previousButton != nullptr) setTabOrder(previousButton, button);
    previousButton = button;
  }
  Button(IDC_BUTTON_START)->setFocus();

  connect(Button(IDC_BUTTON_CANCEL), &QAbstractButton::clicked, this, &CSkinnedWindow::closeRequested);
  connect(Button(IDC_BUTTON_CLOSE), &QAbstractButton::clicked, this, &CSkinnedWindow::closeRequested);
  connect(Button(IDC_BUTTON_MINIMIZE), &QAbstractButton::clicked, this, &QWidget::showMinimized);
  setWindowIcon(LoadAppIcon());
  installEventFilter(this);
}

CSkinnedWindow::~CSkinnedWindow() = default;

void CSkinnedWindow::FitLabelFonts() {
  for (const ControlRow& row : kControls)
    if (row.kind == Kind::Label || row.kind == Kind::Link || row.kind == Kind::PathLabel) FitLabelFont(row);
}

void CSkinnedWindow::SetLabelText(int id, const QString& text) {
  Label(id)->SetWindowText(text);
  // Only labels whose row fits each text are refitted when the text changes; the rest keep the
  // size fitted to their widest known texts.
  if (const ControlRow* row = RowOf(id); row && FitsEachText(*row)) FitLabelFont(*row);
}

void CSkinnedWindow::FitLabelFont(const ControlRow& row) {
  QFont fitted = font();
  // fit asks FittingPixelSize for a size between `largest` and kSmallestFontPixelSize. A size is
  // accepted when the line height fits the row's height and every text fits within `room`.
  const auto fit = [&](int largest, const QStringList& texts, int room) {
    return FittingPixelSize(largest, kSmallestFontPixelSize, [&](int pixels) {
      fitted.setPixelSize(pixels);
      const QFontMetrics metrics(fitted);
      if (metrics.height() > row.h) return false;
      for (const QString& text : texts)
        if (metrics.horizontalAdvance(text) > room) return false;
      return true;
    });
  };
  // A path ends with an ellipsis: only its line has to fit.
  const auto textsOf = [](const ControlRow& of) {
    QStringList texts;
    // A path label's own text is left out because it is elided.
    if (of.kind != Kind::PathLabel) texts << QString::fromUtf8(of.text);
    for (const WidestText& widest : kWidestTexts)
      if (widest.id == of.id) texts << QString::fromStdU16String(widest.text);
    return texts;
  };
  int size = 0;
  if (FitsEachText(row)) {
    // At most the size of the value beside it (as large when short), else of its widest texts in its
    // whole rectangle.
    const ControlRow* beside = ValueBesideOf(row);
    // With a value beside it, the label is capped at the size that fits that value's texts, so the
    // two are never mismatched. Without one, the cap comes from its own widest texts across its
    // full width.
    const int largest = beside != nullptr ? fit(kFontPixelSize, textsOf(*beside), TextRoomOf(*beside))
                                          : fit(kFontPixelSize, textsOf(row), row.w);
    // Its current text must then fit its own text room, at no more than that cap.
    size = fit(largest, {Label(row.id)->GetWindowText()}, TextRoomOf(row));
  } else {
    size = fit(kFontPixelSize, textsOf(row), TextRoomOf(row));
  }
  fitted.setPixelSize(size);
  Control(row.id)->setFont(fitted);
}

QWidget* CSkinnedWindow::Control(int id) const {
  const auto found = m_controls.find(id);
  return found == m_controls.end() ? nullptr : found->second.get();
}
// qobject_cast gives null both for an unknown id and for a control of another class.
CTransparentStatic* CSkinnedWindow::Label(int id) const { return qobject_cast<CTransparentStatic*>(Control(id)); }
CTextProgressCtrl* CSkinnedWindow::Bar(int id) const { return qobject_cast<CTextProgressCtrl*>(Control(id)); }
CBitmapButtonEx* CSkinnedWindow::Button(int id) const { return qobject_cast<CBitmapButtonEx*>(Control(id)); }

void CSkinnedWindow::InitProgressBars() {
  for (const BarColours& c : kBarColours) {
    CTextProgressCtrl* bar = Bar(c.id);
    bar->SendMessage(kBarSetRange, 0, (100 << 16) | 0);
    bar->SendMessage(kBarSetBkColour, 0, c.back1);
    bar->SendMessage(kBarSetBkColour, 0, c.back2);
    bar->SendMessage(kBarSetBarColour, 0, c.bar);
    bar->SendMessage(TPBM_SETTEXTCOLOR, 0, kBarTextColour);
    bar->SendMessage(TPBM_SETBARTEXTCOLOR, 0, kBarTextColour);
    bar->SendMessage(TPBM_SETTEXTALIGN, 1);
    bar->SendMessage(TPBM_SHOWPERCENT, 1);
  }
}

void CSkinnedWindow::InitButtons() {
  for (const ButtonRow& row : kButtons) {
    CBitmapButtonEx* button = Button(row.id);
    button->LoadBitmaps(row.normal, row.selected, row.focus, row.disabled, devicePixelRatioF());
    button->move(row.x, row.y);
    button->SizeToContent();
    button->SetHoverImage(row.hover, devicePixelRatioF());
  }
  // A nonzero recorded ratio is what lets event render the skin again.
  m_dSkinRatio = devicePixelRatioF();
}

void CSkinnedWindow::InitBackground() {
  auto* picture = static_cast<CBackgroundPicture*>(m_pBackground);
  picture->SetImage(LoadSkinImage(kBackgroundImage, devicePixelRatioF()));
  picture->setGeometry(0, 0, 640, 380);
  picture->lower();
  picture->show();
  m_dSkinRatio = devicePixelRatioF();
}

void CSkinnedWindow::RenderSkin(qreal ratio) {
  for (const ButtonRow& row : kButtons) {
    CBitmapButtonEx* button = Button(row.id);
    button->LoadBitmaps(row.normal, row.selected, row.focus, row.disabled, ratio);
    button->SetHoverImage(row.hover, ratio);
  }
  static_cast<CBackgroundPicture*>(m_pBackground)->SetImage(LoadSkinImage(kBackgroundImage, ratio));
  m_dSkinRatio = ratio;
}

qreal CSkinnedWindow::BackgroundRatio() const {
  return static_cast<const CBackgroundPicture*>(m_pBackground)->Image().devicePixelRatio();
}

bool CSkinnedWindow::event(QEvent* event) {
  // On a screen of another density the artwork is rendered afresh, so it stays sharp.
  const bool screenChanged = event->type() == QEvent::ScreenChangeInternal
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
                             || event->type() == QEvent::DevicePixelRatioChange
#endif
      ;
  // The base class handles the event first, and only then is the ratio read.
  const bool result = QWidget::event(event);
  // Before InitButtons or InitBackground has recorded a ratio this does nothing. qFuzzyCompare
  // avoids reloading the images when the density is unchanged.
  if (screenChanged && m_dSkinRatio > 0 && !qFuzzyCompare(m_dSkinRatio, devicePixelRatioF()))
    RenderSkin(devicePixelRatioF());
  return result;
}

void CSkinnedWindow::mousePressEvent(QMouseEvent* event) {
  // Presses on the background and on labels reach the window: they move it.
  if (event->button() == Qt::LeftButton) {
    ++m_nDragStarts;
    // The window system moves the frameless window. Without a native window handle nothing moves.
    if (QWindow* handle = windowHandle()) handle->startSystemMove();
  }
  QWidget::mousePressEvent(event);
}

void CSkinnedWindow::closeEvent(QCloseEvent* event) {
  // A close is accepted only after AllowClose. Otherwise it is refused and becomes the same
  // request as the close button.
  if (m_bCloseAllowed) {
    event->accept();
    return;
  }
  event->ignore();
  emit closeRequested();
}

void CSkinnedWindow::contextMenuEvent(QContextMenuEvent* event) {
  // A frameless window has no system menu; the About item lives on the window's own menu.
  QMenu menu(this);
  QAction* about = menu.addAction(QString::fromStdU16String(core::LoadUiString(core::IDS_ABOUTBOX)));
  // exec returns null when the menu is dismissed, so only choosing About emits the signal.
  if (menu.exec(event->globalPos()) == about) emit aboutRequested();
}

bool CSkinnedWindow::eventFilter(QObject* watched, QEvent* event) {
  // Enter never presses a button and Escape never closes the window.
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease ||
      event->type() == QEvent::ShortcutOverride) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Returning true swallows these keys for the window and for every control that carries this
    // filter.
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) return true;
  }
  return QWidget::eventFilter(watched, event);
}

} // namespace qtui
