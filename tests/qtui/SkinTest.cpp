/*
 * Tests for a skinned Qt window and its controls, driven through the message constants, accessors
 * and events each control exposes. A text progress bar is checked for its message replies, its
 * marquee stepping and how it paints. Bitmap buttons are checked for which image they choose in
 * each state and for exact key-colour transparency. A memory DC is checked for buffering its
 * painting and copying it back only when it is destroyed. The Window fixture builds the bars,
 * buttons and background in that order and shows the window before each window test. The marquee
 * direction is a static shared by every bar, and one test sets it directly.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "core/StringTable.h"
#include "support/ProgressBarCases.h"

#include "qtui/MemoryDC.h"
#include "qtui/SkinImages.h"
#include "qtui/SkinnedWindow.h"
#include "skin/WindowLayout.h"

namespace {

using namespace qtui;

// Builds a one-colour opaque image, so comparing a button's chosen image with it by equality shows
// which state image was picked.
QImage Solid(int w, int h, QColor colour) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}


// Each row of the shared case table sends one message and must get back the listed result; the
// row's name labels any failure.
TEST(TextProgressCtrl, MessageResults) {
  CTextProgressCtrl bar(nullptr, 1007);
  for (const auto& row : testsupport::kBarMessageCases)
    EXPECT_EQ(bar.SendMessage(row.message, row.wParam, row.lParam), row.result) << row.name;
  BarRange range{};
  // The range comes back through a struct whose address travels in lParam, cast to an integer.
  bar.SendMessage(kBarGetRange, 0, reinterpret_cast<std::intptr_t>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 100);
  // Queries resolve the default colour to the palette's.
  EXPECT_EQ(static_cast<ColourRef>(bar.SendMessage(kBarGetBarColour)), FromQColor(bar.palette().color(QPalette::Highlight)));
  // The text colour query likewise reports the palette's WindowText while no colour has been set.
  EXPECT_EQ(static_cast<ColourRef>(bar.SendMessage(TPBM_GETTEXTCOLOR)), FromQColor(bar.palette().color(QPalette::WindowText)));
}

TEST(TextProgressCtrl, MarqueeLimitsAndPercentText) {
  CTextProgressCtrl bar(nullptr, 1007);
  // With range 0..3 and position 2, 2/3 is 66.7%, and the expected "67%" shows the percentage is
  // rounded, not truncated.
  bar.SendMessage(kBarSetRange32, 0, 3);
  bar.SendMessage(kBarSetPos, 2);
  EXPECT_EQ(bar.BarText(), QStringLiteral("67%"));
  bar.SendMessage(kBarSetRange32, 0, 100);
  // An interval of 0 does not mean a zero-delay timer; the bar uses kShortestTimerMs instead.
  bar.SendMessage(kBarSetMarquee, 1, 0);
  EXPECT_EQ(bar.MarqueeInterval(), kShortestTimerMs) << "never a busy timer";
  bar.SendMessage(kBarSetMarquee, 1, 30);
  EXPECT_EQ(bar.MarqueeInterval(), 30);
  EXPECT_TRUE(bar.Style() & kBarMarquee);
  // With range 0..100 in marquee mode, position 150 reads back as 120, 20 past the high end.
  bar.SendMessage(kBarSetPos, 150);
  EXPECT_EQ(bar.SendMessage(kBarGetPos), 120) << "the segment may leave the far end";
  EXPECT_EQ(bar.BarText(), QString()) << "no percentage in marquee mode, and no window text";
  // At the far end the shared direction turns.
  CProgressBarState::s_nMarqueeDirection = 1;
  // Sends one marquee timer tick directly instead of waiting for the timer: at 120 and moving
  // forward, the direction flips to -1 and the position steps back to 119.
  bar.SendMessage(kTimerMessage, MARQUEE_TIMER_ID);
  EXPECT_EQ(CProgressBarState::s_nMarqueeDirection, -1);
  EXPECT_EQ(bar.SendMessage(kBarGetPos), 119);
  bar.SendMessage(kBarSetMarquee, 0, 0);
  EXPECT_FALSE(bar.Style() & kBarMarquee);
  EXPECT_EQ(bar.BarText(), QString()) << "the percentage stays off until asked for again";
  // Turns the percentage back on; without this the 40% below would show no text.
  bar.SendMessage(TPBM_SHOWPERCENT, 1);
  bar.SendMessage(kBarSetPos, 40);
  EXPECT_EQ(bar.BarText(), QStringLiteral("40%"));
}

TEST(TextProgressCtrl, FillAndTwoColouredText) {
  CTextProgressCtrl bar(nullptr, 1007);
  bar.resize(248, 16);  // inner width 244
  bar.SendMessage(kBarSetBarColour, 0, Rgb(0, 0, 255));
  bar.SendMessage(kBarSetBkColour, 0, Rgb(0, 0, 0));
  bar.SendMessage(TPBM_SETTEXTCOLOR, 0, Rgb(255, 0, 0));
  bar.SendMessage(TPBM_SETBARTEXTCOLOR, 0, Rgb(0, 255, 0));
  bar.SendMessage(kBarSetPos, 45);
  // grab() renders the widget off screen, so pixels can be checked without showing it.
  const QImage image = bar.grab().toImage();
  EXPECT_EQ(image.pixelColor(2 + 108, 3), QColor(0, 0, 255)) << "244 x 0.45 = 109.8: 109 pixels filled";
  EXPECT_EQ(image.pixelColor(2 + 109, 3), QColor(0, 0, 0));
  EXPECT_NE(image.pixelColor(0, 0), QColor(0, 0, 255)) << "a 2-pixel frame";
  bar.SendMessage(kBarSetPos, 50);  // the fill's edge (122 pixels) now runs through the centred text
  const QImage split = bar.grab().toImage();
  // Splits the inner area at the fill edge, 244 x 0.5 = 122 pixels from the frame, and counts
  // strongly green and strongly red pixels on each side.
  int greenInFill = 0, redInFill = 0, greenOutside = 0, redOutside = 0;
  for (int y = 2; y < 14; ++y)
    for (int x = 2; x < 246; ++x) {
      const QColor c = split.pixelColor(x, y);
      // The thresholds leave anti-aliased edge pixels, which mix the colours, in neither count.
      const bool green = c.green() > 200 && c.red() < 60, red = c.red() > 200 && c.green() < 60;
      (x < 2 + 122 ? greenInFill : greenOutside) += green;
      (x < 2 + 122 ? redInFill : redOutside) += red;
    }
  EXPECT_GT(greenInFill, 0);
  EXPECT_GT(redOutside, 0);
  EXPECT_EQ(redInFill, 0) << "over the fill the text has the bar's text colour only";
  EXPECT_EQ(greenOutside, 0);
}

TEST(TextProgressCtrl, VerticalFillsFromTheBottom) {
  // Smooth and vertical styles are passed as the third constructor argument.
  CTextProgressCtrl bar(nullptr, 1007, kBarSmooth | kBarVertical);
  bar.resize(16, 104);  // inner height 100
  bar.SendMessage(kBarSetBarColour, 0, Rgb(0, 0, 255));
  bar.SendMessage(kBarSetBkColour, 0, Rgb(0, 0, 0));
  // The percentage text is turned off so no glyphs land on the pixels being checked.
  bar.SendMessage(TPBM_SHOWPERCENT, 0);
  bar.SendMessage(kBarSetPos, 30);
  const QImage image = bar.grab().toImage();
  // Inner height 100 at 30% fills inner rows 70..99, so row 2+70 is the first filled row and row
  // 2+69 is the last background row.
  EXPECT_EQ(image.pixelColor(3, 2 + 70), QColor(0, 0, 255)) << "the lowest 30 rows are filled";
  EXPECT_EQ(image.pixelColor(3, 2 + 69), QColor(0, 0, 0));
}

TEST(BitmapButtonEx, ImageChoiceByState) {
  QWidget parent;
  CBitmapButtonEx button(&parent, 1001);
  const QImage normal = Solid(10, 10, Qt::red), selected = Solid(10, 10, Qt::green), focus = Solid(10, 10, Qt::blue),
               disabled = Solid(10, 10, Qt::gray), hover = Solid(10, 10, Qt::yellow);
  button.SetImages(normal, selected, focus, disabled);
  button.SetHoverImage(hover);
  // The button takes the size of its normal image, 10 x 10.
  button.SizeToContent();
  EXPECT_EQ(button.size(), QSize(10, 10));
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  QEvent away(QEvent::Leave);  // wherever the pointer was when the window appeared
  QApplication::sendEvent(&button, &away);
  button.clearFocus();
  // With no hover, focus, press or disabled state, the normal image is chosen.
  EXPECT_EQ(button.ChosenImage(), normal);
  button.setFocus();
  EXPECT_EQ(button.ChosenImage(), focus);
  button.setDown(true);
  EXPECT_EQ(button.ChosenImage(), selected) << "selected wins over focus";
  button.setDown(false);
  button.clearFocus();
  button.setEnabled(false);
  EXPECT_EQ(button.ChosenImage(), disabled);
  // Null images for selected, focus and disabled; the button is still disabled here.
  button.SetImages(normal, QImage(), QImage(), QImage());
  EXPECT_EQ(button.ChosenImage(), normal) << "a missing state image falls back to the normal one";

  button.setEnabled(true);
  // Flushes pending repaints so that the baseline count below is not raised by earlier state
  // changes.
  QApplication::processEvents();
  const int before = button.PaintCount();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(&button, &enter);
  QApplication::sendEvent(&button, &enter);  // moving inside changes nothing
  QApplication::processEvents();
  EXPECT_EQ(button.ChosenImage(), hover) << "hover wins over every state";
  // Two enter events cause one repaint, so entering again while already hovered does not repaint.
  EXPECT_EQ(button.PaintCount(), before + 1);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &leave);
  QApplication::processEvents();
  // Leaving repaints once more, back to the normal image.
  EXPECT_EQ(button.PaintCount(), before + 2);
  EXPECT_EQ(button.ChosenImage(), normal);

  // All state images again, so that the disabled image is available to win over hover.
  button.SetImages(normal, selected, focus, disabled);
  button.setEnabled(false);
  QApplication::sendEvent(&button, &enter);  // Qt delivers this to a disabled button as well
  EXPECT_EQ(button.ChosenImage(), disabled) << "an unusable button never looks usable";
  QApplication::sendEvent(&button, &leave);
}

// Only pixels exactly equal to the key colour (255,0,255) are left undrawn; (255,0,254) is drawn.
TEST(BitmapButtonEx, KeyColourIsLeftTransparentExactly) {
  QWidget parent;
  parent.resize(20, 20);
  // The parent fills itself with a distinct colour, so a transparent button pixel shows that
  // colour in the grab.
  parent.setAutoFillBackground(true);
  QPalette palette = parent.palette();
  palette.setColor(QPalette::Window, QColor(10, 20, 30));
  parent.setPalette(palette);
  CBitmapButtonEx button(&parent, 1005);
  QImage image = Solid(8, 8, QColor(200, 100, 50));
  for (int i = 0; i < 8; ++i) {
    image.setPixelColor(i, 0, QColor(255, 0, 255));  // a key-coloured frame line
    image.setPixelColor(i, 7, QColor(255, 0, 254));  // one off the key: drawn
  }
  button.SetImages(image, QImage(), QImage(), QImage());
  button.SizeToContent();
  // At (4,4), image row 0 lands on parent row 4 and row 7 on row 11; parent column 6 is image
  // column 2.
  button.move(4, 4);
  const QImage shot = parent.grab().toImage();
  EXPECT_EQ(shot.pixelColor(6, 4), QColor(10, 20, 30)) << "the window shows through the key colour";
  EXPECT_EQ(shot.pixelColor(6, 11), QColor(255, 0, 254));
  EXPECT_EQ(shot.pixelColor(6, 6), QColor(200, 100, 50));
}

TEST(MemoryDC, CopiesOnlyItsAreaBackOnce) {
  QImage target = Solid(40, 40, Qt::white);
  {
    QPainter painter(&target);
    // Painting through the dc goes to a buffer for the 20 x 20 area at (10,10), not to the target.
    CMemoryDC dc(painter, QRect(10, 10, 20, 20), Qt::black);
    dc.painter().fillRect(QRect(0, 0, 40, 40), Qt::red);  // beyond the area: clipped by the buffer
    EXPECT_EQ(target.pixelColor(15, 15), QColor(Qt::white)) << "nothing reaches the target before the end";
  }
  // The copy back happened when dc left scope; dc was declared after painter, so it is destroyed
  // first while painter is still active.
  EXPECT_EQ(target.pixelColor(15, 15), QColor(Qt::red));
  // Points outside the area stay white even though the fill covered 0..40 in both directions.
  EXPECT_EQ(target.pixelColor(5, 5), QColor(Qt::white));
  EXPECT_EQ(target.pixelColor(30, 30), QColor(Qt::white));
}

// Each test gets a new window; SetUp creates the bars, the buttons and then the background before
// showing it.
class Window : public ::testing::Test {
 protected:
  CSkinnedWindow window;
  void SetUp() override {
    window.InitProgressBars();
    window.InitButtons();
    window.InitBackground();
    window.show();
    // An ASSERT in SetUp ends the test if the window never becomes exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
};

TEST_F(Window, EveryControlAtItsRectangle) {
  EXPECT_EQ(window.size(), QSize(639, 380));
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  const struct {
    int id;
    QRect rect;
  } rows[] = {
      {IDC_BUTTON_CHANGE_PATH, {548, 257, 67, 23}}, {IDC_BUTTON_START, {285, 320, 77, 27}},
      {IDC_BUTTON_STOP, {369, 320, 77, 27}},        {IDC_BUTTON_RUN, {453, 320, 77, 27}},
      {IDC_BUTTON_CANCEL, {537, 320, 77, 27}},               {IDC_BUTTON_MINIMIZE, {588, 9, 14, 14}},
      {IDC_BUTTON_CLOSE, {613, 9, 14, 14}},         {IDC_PROGRESS_FILE, {368, 128, 248, 16}},
      {IDC_PROGRESS_TOTAL, {369, 170, 249, 16}},    {IDC_STATIC_BACKGROUND, {0, 0, 640, 380}},
      {IDC_STATIC_FILE_NAME, {357, 56, 193, 14}},   {IDC_STATIC_FOLDER, {291, 261, 232, 14}},
      {IDC_STATIC_REQUIRED, {390, 289, 58, 17}},    {IDC_CAPTION_STATUS, {278, 26, 179, 14}},
      {IDC_STATIC_FORUM, {12, 348, 83, 14}},        {IDC_STATIC_AVAILABLE, {550, 289, 75, 17}},
  };
  // Control looks a child up by its id; the id is printed on any mismatch.
  for (const auto& row : rows) EXPECT_EQ(window.Control(row.id)->geometry(), row.rect) << row.id;
  // The forum and register labels exist but are hidden.
  EXPECT_FALSE(window.Control(IDC_STATIC_FORUM)->isVisible());
  EXPECT_FALSE(window.Control(IDC_STATIC_REGISTER)->isVisible());
}

TEST_F(Window, ArtworkIsRenderedAgainOnAScreenOfAnotherDensity) {
  // Renders the artwork at ratio 2 regardless of the actual screen.
  window.RenderSkin(2.0);  // as it was on a high-density screen
  EXPECT_EQ(window.BackgroundRatio(), 2.0);
  // A screen-change event makes the window render the skin, the background and the button images
  // again at its real device pixel ratio.
  QEvent moved(QEvent::ScreenChangeInternal);
  QApplication::sendEvent(&window, &moved);
  EXPECT_EQ(window.SkinRatio(), window.devicePixelRatioF());
  EXPECT_EQ(window.BackgroundRatio(), window.devicePixelRatioF());
  EXPECT_EQ(window.Button(IDC_BUTTON_START)->ChosenImage().devicePixelRatio(), window.devicePixelRatioF());
}

// The widest text of every value label, and every caption, fits its label in the label's font: no
// wider than its text room (short of the control beside it), its line no taller than the label.
// A long file name ends in "...".
TEST_F(Window, EveryTextFitsItsLabel) {
  for (const skin::WidestText& widest : skin::kWidestTexts) {
    const QWidget* label = window.Control(widest.id);
    const QString text = QString::fromStdU16String(widest.text);
    // A label fitted to each text it shows: the widest fits once shown, in a size no larger than a
    // short text's, which is the size of the value beside it.
    if (skin::FitsEachText(*skin::RowOf(widest.id))) {
      // A short value sets the baseline font size that the widest text is compared against.
      window.SetLabelText(widest.id, QStringLiteral("0 Bytes"));
      const int shortSize = label->font().pixelSize();
      if (const skin::ControlRow* beside = skin::ValueBesideOf(*skin::RowOf(widest.id))) {
        EXPECT_EQ(shortSize, window.Control(beside->id)->font().pixelSize()) << "a short value as large as its neighbour";
      }
      window.SetLabelText(widest.id, text);
      EXPECT_LE(label->font().pixelSize(), shortSize) << text.toStdString();
    }
    // Every widest text must fit in its row's text room, which leaves space for any control beside
    // it.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(text), skin::TextRoomOf(*skin::RowOf(widest.id)))
        << text.toStdString() << " in control " << widest.id;
  }
  // Captions and links must fit their room and their label's height, and keep at least the
  // smallest allowed font size.
  for (const skin::ControlRow& row : skin::kControls) {
    if (row.kind != skin::Kind::Label && row.kind != skin::Kind::Link) continue;
    const QWidget* label = window.Control(row.id);
    EXPECT_LE(label->fontMetrics().horizontalAdvance(QString::fromUtf8(row.text)), skin::TextRoomOf(row)) << row.text;
    EXPECT_LE(label->fontMetrics().height(), label->height()) << row.text << " cut at the bottom";
    EXPECT_GE(label->font().pixelSize(), skin::kSmallestFontPixelSize) << row.text;
  }
  // A long file name is drawn as its start and "...".
  CTransparentStatic* name = window.Label(IDC_STATIC_FILE_NAME);
  name->SetWindowText(QStringLiteral("Data/Maps/World/a_very_long_name_of_a_map_file_of_the_world.map"));
  // Renders into a transparent image and returns each pixel's alpha, so two drawings match by
  // glyph shape whatever their colour.
  const auto coverage = [&](const std::function<void(QImage&)>& draw) {
    QImage image(name->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    draw(image);
    std::vector<int> alpha;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) alpha.push_back(qAlpha(image.pixel(x, y)));
    return alpha;
  };
  // Cutting at the right to the label's width must end in U+2026, the ellipsis character.
  const QString shortened = name->fontMetrics().elidedText(name->GetWindowText(), Qt::ElideRight, name->width());
  ASSERT_TRUE(shortened.endsWith(QChar(0x2026)));
  // The label's own rendering must cover exactly the pixels that drawing the cut text with the
  // same font, rectangle and flags would cover.
  const bool same = coverage([&](QImage& image) {
                      name->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
                    }) == coverage([&](QImage& image) {
                      QPainter painter(&image);
                      painter.setFont(name->font());
                      painter.drawText(name->rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shortened);
                    });
  EXPECT_TRUE(same) << "drawn as " << shortened.toStdString();
}

// What screen readers and the keyboard find: each button by its name in the user's language, each
// label by its text as static text (links as links), the bars as progress bars; Tab goes through
// the buttons in reading order; the keyboard's focus shows.
TEST_F(Window, ScreenReadersAndTheKeyboardFindEveryControl) {
  for (const skin::ButtonRow& row : skin::kButtons) {
    // Each button needs an accessible interface with the Button role and the name loaded from the
    // string table.
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(window.Button(row.id));
    ASSERT_NE(button, nullptr) << row.id;
    EXPECT_EQ(button->role(), QAccessible::Button) << row.id;
    EXPECT_EQ(button->text(QAccessible::Name), QString::fromStdU16String(core::LoadUiString(row.name))) << row.id;
  }
  // Gives the file-name label a text so its accessible name is not empty.
  window.Label(IDC_STATIC_FILE_NAME)->SetWindowText(QStringLiteral("Data/pack1.pak"));
  for (const skin::ControlRow& row : skin::kControls) {
    QAccessibleInterface* control = QAccessible::queryAccessibleInterface(window.Control(row.id));
    if (row.kind == skin::Kind::Label || row.kind == skin::Kind::Link) {
      EXPECT_EQ(control->role(), row.kind == skin::Kind::Link ? QAccessible::Link : QAccessible::StaticText) << row.text;
      EXPECT_EQ(control->text(QAccessible::Name), window.Label(row.id)->GetWindowText()) << row.text;
    } else if (row.kind == skin::Kind::Bar) {
      EXPECT_EQ(control->role(), QAccessible::ProgressBar) << row.id;
      // Only bars listed in kBarNames have their name checked; a bar without an entry skips that
      // check.
      for (const skin::BarName& bar : skin::kBarNames) {
        if (bar.id == row.id) {
          EXPECT_EQ(control->text(QAccessible::Name), QString::fromStdU16String(core::LoadUiString(bar.name)));
        }
      }
      // The accessible value is the bar's displayed text.
      EXPECT_EQ(control->text(QAccessible::Value), window.Bar(row.id)->BarText()) << row.id;
    }
  }
  // Walks the focus chain from the first button and records only bitmap buttons until the walk
  // comes back to the start; the cap of 20 stops the loop if it never does.
  std::vector<int> tabOrder, reading;
  for (const skin::ButtonRow& row : skin::kButtons) reading.push_back(row.id);
  QWidget* at = window.Button(reading.front());
  do {
    if (auto* button = qobject_cast<CBitmapButtonEx*>(at)) tabOrder.push_back(button->Id());
    at = at->nextInFocusChain();
  } while (at != window.Button(reading.front()) && tabOrder.size() < 20);
  EXPECT_EQ(tabOrder, reading);
  CBitmapButtonEx* browse = window.Button(IDC_BUTTON_CHANGE_PATH);  // no focus image of its own
  browse->clearFocus();
  const QImage without = browse->grab().toImage();
  browse->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  ASSERT_TRUE(browse->hasFocus());
  // Keyboard focus must change the button's pixels even without a focus image.
  EXPECT_NE(browse->grab().toImage(), without);
}

TEST_F(Window, LabelShowsExactlyTheBackgroundBeneath) {
  // The skin background picture at image id 131 is the reference for the pixels under the label.
  const QImage background = LoadSkinImage(131);
  CTransparentStatic* label = window.Label(IDC_STATIC_FILE_NAME);
  // Fifty longer texts, then a short one, so stale glyphs would remain if the label did not
  // repaint the background beneath.
  for (int i = 0; i < 50; ++i) label->SetWindowText(QStringLiteral("Data/file%1.pak").arg(i));
  label->SetWindowText(QStringLiteral("x"));
  QApplication::processEvents();
  const QImage shot = window.grab().toImage();
  // Right of the short text, where longer texts were drawn before: only the picture remains.
  for (int x = 357 + 30; x < 357 + 190; x += 7)
    for (int y = 57; y < 69; y += 3) ASSERT_EQ(shot.pixel(x, y), background.pixel(x, y)) << x << "," << y;
}

TEST_F(Window, KeysDragsTabOrderAndClose) {
  QSignalSpy closes(&window, &CSkinnedWindow::closeRequested);
  QSignalSpy starts(window.Button(IDC_BUTTON_START), &QAbstractButton::clicked);
  window.Button(IDC_BUTTON_START)->setFocus();
  // Return and Enter go to the focused Start button and Escape goes to the window; none of them
  // may click or close.
  QTest::keyClick(window.Button(IDC_BUTTON_START), Qt::Key_Return);
  QTest::keyClick(window.Button(IDC_BUTTON_START), Qt::Key_Enter);
  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_EQ(starts.count(), 0) << "Enter presses nothing";
  EXPECT_EQ(closes.count(), 0) << "Escape closes nothing";
  QTest::keyClick(window.Button(IDC_BUTTON_START), Qt::Key_Space);
  EXPECT_EQ(starts.count(), 1) << "the keyboard still presses a focused button";

  const int order[] = {IDC_BUTTON_CHANGE_PATH, IDC_BUTTON_START, IDC_BUTTON_STOP, IDC_BUTTON_RUN, IDC_BUTTON_CANCEL,
                       IDC_BUTTON_MINIMIZE, IDC_BUTTON_CLOSE};
  // The window must be active so that Tab key clicks move the application's focus.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  window.Control(order[0])->setFocus();
  for (std::size_t i = 1; i < std::size(order); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window.Control(order[i])) << "after " << order[i - 1];
  }

  // Clicks go to the native window in window coordinates, so the window's own hit testing decides
  // what was hit.
  QWindow* handle = window.windowHandle();
  const int drags = window.DragStarts();
  QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(300, 57));   // a caption label
  QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(100, 100));  // the picture
  EXPECT_EQ(window.DragStarts(), drags + 2);
  // (400,135) lies in the file bar at (368,128,248,16) and (580,268) lies in the change-path
  // button at (548,257,67,23).
  QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(400, 135));  // a bar
  QTest::mouseClick(handle, Qt::LeftButton, {}, QPoint(580, 268));  // a button
  EXPECT_EQ(window.DragStarts(), drags + 2) << "bars and buttons do not move the window";

  // close() is intercepted: it emits closeRequested and leaves the window visible.
  window.close();
  EXPECT_TRUE(window.isVisible()) << "the close request goes to the close command first";
  QTest::mouseClick(window.Button(IDC_BUTTON_CLOSE), Qt::LeftButton);
  QTest::mouseClick(window.Button(IDC_BUTTON_CANCEL), Qt::LeftButton);
  // Three requests: one from close(), one from the close button and one from the cancel button.
  EXPECT_EQ(closes.count(), 3);
  // After AllowClose, close() really hides the window.
  window.AllowClose();
  window.close();
  EXPECT_FALSE(window.isVisible());
}

} // namespace

namespace {

TEST_F(Window, AboutItemOnTheWindowsMenu) {
  QSignalSpy about(&window, &CSkinnedWindow::aboutRequested);
  QString offered;
  // The timer fires inside the context menu's event loop, reads the first item's text and chooses
  // it with Return; if no menu has opened, it does nothing and the checks below fail.
  QTimer::singleShot(50, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr || menu->actions().isEmpty()) return;
    offered = menu->actions().front()->text();
    menu->setActiveAction(menu->actions().front());
    QTest::keyClick(menu, Qt::Key_Return);
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(100, 100), window.mapToGlobal(QPoint(100, 100)));
  // sendEvent does not return until the menu has closed, so the captured references are still
  // valid when the timer runs.
  QApplication::sendEvent(&window, &event);
  EXPECT_EQ(offered, QString::fromStdU16String(core::LoadUiString(core::IDS_ABOUTBOX)));
  EXPECT_EQ(about.count(), 1);
}

} // namespace
