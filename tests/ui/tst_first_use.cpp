/*
 * Drives a real TForm1 with synthetic keys and mouse events, then reads the result back from the
 * panel's getters, Label2, the slider and grabbed pixels. A test builds its own form, and where it
 * needs a picture it opens a Kodak photo or a crop saved in the shared temporary folder. The order
 * matters: show and activate the window, open the picture, settle the focus, then send input.
 * Scores and heat maps arrive later, so they are awaited through the FiguresShown signal or by
 * polling the panel with a generous limit. Expected menu texts come from the key table, so
 * renaming an entry there needs no change here.
 */
#include "Keys.h"
#include "PictureFiles.h"
#include "TestPictures.h"
#include "Unit1.h"
#include "WidgetTestPlatform.h"

#include <QSaveFile>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Looks the panel up by object name among the form's descendants. The form keeps ownership, and a
// renamed or missing panel gives null, so the object name is part of what these tests rely on.
TMyPanel* PanelOf(TForm1& form) {
    return form.findChild<TMyPanel*>("MyPanel");
}

// Which control holds the focus before the key is sent; keysWorkWhateverHasTheFocus turns it into
// a widget of the form under test.
enum class Focus { Button, Slider, Panel };
} // namespace
// Lets the enum travel through QVariant, which addColumn and QFETCH need. The macro has to stand
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Focus)

// What a newcomer meets in the first minutes: every key works whichever control has the
// focus, the copy is found, Label2 stays whole, a changed file shows at once.
class TestFirstUse : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    // Writes a cut-out of photo 1 in the format given by the name's suffix. A failed save yields a
    // null string instead of a path. The folder is shared by the whole class, so the tests use
    // different names; rows of one test may overwrite their own file.
    QString SaveCrop(const QString& name, const QRect& rect) {
        const QString path = dir_.filePath(name);
        return LoadPicture(KodakPhoto(1)).copy(rect).save(path) ? path : QString();
    }

    // A shown, active window with a picture in it.
    static bool ShowWithPicture(TForm1& form, const QString& path, QSize size = {464, 341}) {
        // The picture is opened only once the window is active, because the && stops at a failed
        // ShowActive. Without an active window the focus checks that follow would mean nothing.
        return ShowActive(form, size) && OpenAndRead(form, path);
    }

private slots:
    // Each key does one thing (Qt fires neither of two shortcuts on the same key), and the F1
    // help has a line for every group of keys.
    void everyKeyOnceAndInTheHelp() {
        QList<QKeySequence> seen;
        bool lineBefore = false;
        // Walks the table in its order and gathers the shortcuts met so far, so a sequence used
        // twice fails with its own name in the message, even when both uses stand in one entry.
        for (const KeyEntry& entry : KeyTable()) {
            for (const QKeySequence& keys : entry.keys) {
                QVERIFY2(!seen.contains(keys), qPrintable(keys.toString()));
                seen << keys;
            }
            // An entry may leave its help empty when a line stands above it, since that line then
            // speaks for the group. The first entry has nothing above it and must bring its own
            // text.
            QVERIFY(lineBefore || !entry.help.isEmpty());
            lineBefore = true;
        }
        const QString help = KeysHelpText();
        // The names are searched as plain text in the help, so changing how a key is written
        // there, for example the colon after a letter, breaks this check.
        for (const char* named : {"F1", "Ctrl+S", "Ctrl+0", "D:", "G:", "C:", "M:", "O:"}) {
            QVERIFY2(help.contains(QString::fromLatin1(named)), named);
        }
    }

    void keysWorkWhateverHasTheFocus_data() {
        QTest::addColumn<Focus>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("effect");
        const std::pair<const char*, Focus> focuses[] = {
            {"button", Focus::Button}, {"slider", Focus::Slider}, {"panel", Focus::Panel}};
        // Crosses three focus holders with eight keys, giving 24 rows; the five rows after the
        // loop differ by control and bring the total to 29. The effect string selects the branch
        // of checks in the test body.
        for (const auto& [name, focus] : focuses) {
            QTest::addRow("%s: D", name) << focus << int(Qt::Key_D) << 0 << "difference";
            QTest::addRow("%s: G", name) << focus << int(Qt::Key_G) << 0 << "grid at 400 %";
            QTest::addRow("%s: ]", name) << focus << int(Qt::Key_BracketRight) << 0 << "gain x8";
            QTest::addRow("%s: Ctrl+Right", name)
                << focus << int(Qt::Key_Right) << int(Qt::ControlModifier) << "panned";
            // The view already stands at the left edge, so there is nothing to pan. The key must
            // still be used up: passed on to the slider, it would move the quality from 50 to 49.
            QTest::addRow("%s: Ctrl+Left at the corner", name)
                << focus << int(Qt::Key_Left) << int(Qt::ControlModifier) << "slider unchanged";
            QTest::addRow("%s: Ctrl+End", name)
                << focus << int(Qt::Key_End) << int(Qt::ControlModifier) << "panned";
            QTest::addRow("%s: Ctrl++", name)
                << focus << int(Qt::Key_Plus) << int(Qt::ControlModifier) << "zoomed";
            QTest::addRow("%s: Ctrl+O", name)
                << focus << int(Qt::Key_O) << int(Qt::ControlModifier) << "dialog";
        }
        // Space belongs to the button (it presses it); everywhere else it shows the original.
        QTest::newRow("slider: Space") << Focus::Slider << int(Qt::Key_Space) << 0 << "original";
        QTest::newRow("panel: Space") << Focus::Panel << int(Qt::Key_Space) << 0 << "original";
        QTest::newRow("button: Space") << Focus::Button << int(Qt::Key_Space) << 0 << "dialog";
        // Plain arrows belong to the slider; the panel hands them on to it.
        QTest::newRow("slider: Right") << Focus::Slider << int(Qt::Key_Right) << 0 << "quality";
        QTest::newRow("panel: Right") << Focus::Panel << int(Qt::Key_Right) << 0 << "quality";
    }
    void keysWorkWhateverHasTheFocus() {
        QFETCH(Focus, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, effect);
        TForm1 form;
        int dialogs = 0;
        // Replaces the modal dialog with a counter. Returning false stands for a cancel, so the
        // picture opened beforehand stays in place.
        form.OpenPictureDialog1->Run = [&](TOpenPictureDialog&) {
            ++dialogs;
            return false;
        };
        // The size leaves room to pan. A window 1000 wide has a panel 990 wide, so one half of the
        // split view is (990 - 10) / 2 = 490 pixels, well under the photo's 768.
        QVERIFY(ShowWithPicture(form, KodakPhoto(1), {1000, 400}));
        TMyPanel* panel = PanelOf(form);
        // The casts give the branches of the conditional one common type, QWidget*.
        QWidget* target = focus == Focus::Button   ? static_cast<QWidget*>(form.Button1)
                          : focus == Focus::Slider ? static_cast<QWidget*>(form.TrackBar1)
                                                   : panel;
        target->setFocus();
        // Focus changes may arrive through the event loop, so this polls. Sending the key earlier
        // could test the wrong control.
        QTRY_COMPARE(QApplication::focusWidget(), target);
        // A middle value makes a stray arrow key visible in both directions, as 49 or 51. It is
        // set after the focus and before the key, so the checks below can compare against exactly
        // 50.
        form.TrackBar1->setValue(50);
        const auto mods = Qt::KeyboardModifiers(modifiers);
        // Only the press is sent here. The original shows while Space is held, so a full click
        // would have ended that state before it could be checked; the branches that need the
        // release send it themselves.
        QTest::keyPress(target, Qt::Key(key), mods);
        const QPointF origin = panel->ViewOrigin();
        if (effect == "difference") {
            QVERIFY(panel->ShowsDifference());
        } else if (effect == "grid at 400 %") {
            QVERIFY(panel->ShowsGrid());
            QCOMPARE(panel->Zoom(), 4.0);
        } else if (effect == "gain x8") {
            // One press of ] doubles the gain: it starts at 4, which
            // smallMoveIsAClickAndSplitViewSaysItsZoom reads from Label2 as ×4, and becomes 8.
            QCOMPARE(panel->DifferenceGain(), 8);
        } else if (effect == "panned") {
            QVERIFY(panel->Inspecting());
            // Ctrl+Right and Ctrl+End share this branch, so it asks just for a move to the right
            // and not for a distance.
            QVERIFY(origin.x() > 0);
            // The same arrow without Ctrl would raise the quality to 51, so an unchanged 50 shows
            // that the panel took the key.
            QCOMPARE(form.TrackBar1->value(), 50);
        } else if (effect == "slider unchanged") {
            QVERIFY(panel->Inspecting());
            QCOMPARE(form.TrackBar1->value(), 50);
        } else if (effect == "zoomed") {
            QCOMPARE(panel->Zoom(), 2.0);
        } else if (effect == "original") {
            QVERIFY(panel->ShowsOriginal());
            QVERIFY2(form.Label2->text().contains(QStringLiteral(" · 元画像")),
                     qPrintable(form.Label2->text()));
            QTest::keyRelease(target, Qt::Key(key), mods);
            QVERIFY(!panel->ShowsOriginal());
        } else if (effect == "dialog") {
            // A push button fires on the release of Space, not on the press, so the release has to
            // come before the count is checked.
            QTest::keyRelease(target, Qt::Key(key), mods);
            QTRY_COMPARE(dialogs, 1);
            // Space on the button must do one thing: open the dialog, without also switching the
            // panel to the original.
            QVERIFY(!panel->ShowsOriginal());
        } else if (effect == "quality") {
            QCOMPARE(form.TrackBar1->value(), 51);
            // A plain arrow changes the quality from 50 to 51 and leaves the side-by-side view as
            // it was.
            QVERIFY(!panel->Inspecting());
        } else {
            // A misspelt effect in the data table fails here instead of passing without a check.
            QFAIL("unknown effect");
        }
    }

    // Clicking the button leaves the focus where it was, so Space still compares.
    void spaceComparesAfterTheButtonWasClicked() {
        TForm1 form;
        form.OpenPictureDialog1->Run = [](TOpenPictureDialog&) { return false; };
        QVERIFY(ShowWithPicture(form, SaveCrop("space.png", QRect(0, 0, 100, 80))));
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QWidget* focused = QApplication::focusWidget();
        // If the button had taken the focus, the Space below would press it again and not reach
        // the comparison.
        QVERIFY(focused != form.Button1);
        QTest::keyPress(focused, Qt::Key_Space);
        QVERIFY(PanelOf(form)->ShowsOriginal());
        QTest::keyRelease(focused, Qt::Key_Space);
    }

    // The panel's menu holds the view modes with their keys, opening and quitting.
    void panelMenuNamesItsKeys() {
        // The form is not shown: the menu's actions must already exist after construction.
        TForm1 form;
        QStringList entries;
        for (const QAction* action : PanelOf(form)->actions()) {
            if (!action->isSeparator()) {
                // Text and key are joined by a tab, so one string comparison covers both.
                // QAction::shortcut() gives the primary key, which is why the expected string
                // takes keys.first(); an entry's further keys are not compared.
                entries << action->text() + '\t' + action->shortcut().toString();
            }
        }
        for (const KeyCommand command :
             {KeyCommand::Open, KeyCommand::Quit, KeyCommand::Fit, KeyCommand::Difference,
              KeyCommand::Grid, KeyCommand::SeedView, KeyCommand::Save}) {
            const KeyEntry& entry = KeyOf(command);
            const QString expected = entry.menuText + '\t' + entry.keys.first().toString();
            QVERIFY2(entries.contains(expected), qPrintable(expected));
        }
    }

    void panelIsReachedWithTabAndHasTheFocusAfterOpening() {
        TForm1 form;
        QVERIFY(ShowWithPicture(form, SaveCrop("tab.png", QRect(0, 0, 100, 80))));
        // Opening a picture hands the focus to the panel. The slider then takes it explicitly, so
        // that the Tab below starts from a known place.
        QCOMPARE(QApplication::focusWidget(), PanelOf(form));
        form.TrackBar1->setFocus();
        QTest::keyClick(form.TrackBar1, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), PanelOf(form));
    }

    // At the window's own size a 768x512 photo has its copy wholly outside the panel: the
    // note says so, whole, and the figures give way to it.
    void noteWhileTheCopyIsOutside_data() {
        QTest::addColumn<int>("pictureWidth");
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<bool>("note");
        QTest::newRow("768 wide at the window's own width") << 768 << 464 << true;
        // The copy starts 10 pixels after the picture, and a 464 wide window has a 454 wide panel
        // with columns 0 to 453. At 444 the copy starts in column 454, just outside; at 443 it
        // starts in column 453 and one column shows. The two rows pin the boundary from both
        // sides.
        QTest::newRow("444 wide: the copy starts past the edge") << 444 << 464 << true;
        QTest::newRow("443 wide: one column of the copy shows") << 443 << 464 << false;
        QTest::newRow("768 wide in a wide window") << 768 << 1600 << false;
        QTest::newRow("small picture") << 100 << 464 << false;
    }
    void noteWhileTheCopyIsOutside() {
        QFETCH(int, pictureWidth);
        QFETCH(int, windowWidth);
        QFETCH(bool, note);
        TForm1 form;
        // The spy is connected before the picture is opened, so a signal sent during opening is
        // counted too.
        QSignalSpy figures(&form, &TForm1::FiguresShown);
        QVERIFY(ShowWithPicture(form, SaveCrop("note.png", QRect(0, 0, pictureWidth, 200)),
                                {windowWidth, 341}));
        // Label2 is read only after the figures have come in, because its text is to hold the file
        // size as well as the note.
        QTRY_VERIFY_WITH_TIMEOUT(!figures.isEmpty(), 20000);
        const QString text = form.Label2->text();
        // The note names F in its visible text, and the size stays beside it.
        QCOMPARE(text.contains(QRegularExpression(QStringLiteral("枠外( → )?F"))), note);
        QVERIFY2(text.contains(QRegularExpression(" [KM]B")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("…")), qPrintable(text));
        // The absence of an ellipsis does not prove that the text fits, so its width in the
        // label's own font is measured as well.
        QVERIFY(form.Label2->fontMetrics().horizontalAdvance(text) <= form.Label2->width());
        // The longer wording that names the F key sits in the tooltip and must come and go
        // together with the visible note.
        QCOMPARE(form.Label2->toolTip().contains(QStringLiteral("F キー")), note);
    }

    // F grows the window until the picture and its copy fit; when the screen is too small,
    // the split view shows each whole.
    void fitShowsBoth() {
        TForm1 form;
        QVERIFY(ShowWithPicture(form, SaveCrop("fit.png", QRect(0, 0, 350, 200))));
        TMyPanel* panel = PanelOf(form);
        // Precondition: two pictures of 350 and the gap of 10 need 710 pixels, while the default
        // panel has 454. Without it, F would have nothing to do and the test would prove nothing.
        QVERIFY(panel->width() < 2 * 350 + 10); // the copy is cut off
        QTest::keyClick(panel, Qt::Key_F);
        // The window system may apply the new size later, so the width is polled.
        QTRY_VERIFY(panel->width() >= 2 * 350 + 10);
        QVERIFY(!panel->Inspecting());
        QVERIFY(form.frameGeometry().right() <= form.screen()->availableGeometry().right());

        TForm1 large;
        QVERIFY(ShowWithPicture(large, KodakPhoto(1)));
        const QRect screen = large.screen()->availableGeometry();
        // Two photos and their gap take 1546 pixels; 40 instead of 10 leaves room for margins and
        // frame. From 1576 on the window can simply grow, so the split view that the rest expects
        // would not be called for.
        if (screen.width() >= 2 * 768 + 40) {
            QSKIP("the screen holds two photos side by side");
        }
        QTest::keyClick(PanelOf(large), Qt::Key_F);
        QTRY_VERIFY(PanelOf(large)->Inspecting());
        QVERIFY(large.frameGeometry().width() <= screen.width());
        const double zoom = PanelOf(large)->Zoom();
        // Each side of the split view gets half of what remains after the 10 pixel gap.
        const QSize viewport((PanelOf(large)->width() - 10) / 2, PanelOf(large)->height());
        // The zoom must fit the photo inside the viewport in both directions and come within a
        // pixel of filling one of them. For a viewport of 490x360 the ratios are 0.638 and 0.703;
        // the smaller wins and gives 490x327. The 1e-9 absorbs floating-point rounding.
        QVERIFY(768 * zoom <= viewport.width() + 1e-9 && 512 * zoom <= viewport.height() + 1e-9);
        QVERIFY(768 * zoom > viewport.width() - 1 || 512 * zoom > viewport.height() - 1);
        QVERIFY(large.Label2->text().startsWith(QStringLiteral("%1 %").arg(qRound(zoom * 100))));
    }

    void smallMoveIsAClickAndSplitViewSaysItsZoom() {
        TForm1 form;
        QSignalSpy figures(&form, &TForm1::FiguresShown);
        QVERIFY(ShowWithPicture(form, SaveCrop("click.png", QRect(0, 0, 600, 400)), {900, 400}));
        QTRY_VERIFY_WITH_TIMEOUT(!figures.isEmpty(), 20000);
        TMyPanel* panel = PanelOf(form);
        QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(100, 100));
        // A move event carries NoButton as its cause and the left button among those held, which
        // makes it part of a drag. It goes one pixel, too little to count as dragging.
        QMouseEvent nudge(QEvent::MouseMove, QPointF(101, 100),
                          panel->mapToGlobal(QPointF(101, 100)), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &nudge);
        QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(101, 100));
        // Press, nudge and release together must leave the side-by-side view in place.
        QVERIFY(!panel->Inspecting());

        QTest::keyClick(panel, Qt::Key_G);
        QVERIFY(form.Label2->text().startsWith(QStringLiteral("400 % · ")));
        QTest::keyClick(panel, Qt::Key_D);
        // The zoom comes first, then the mode with its gain. D is pressed while the split view
        // from G is still open, so 400 % has to stay.
        QVERIFY2(form.Label2->text().startsWith(QStringLiteral("400 % · 差分 ×4")),
                 qPrintable(form.Label2->text()));
    }

    // H lays the score's heat map over the copy, with its legend, and nothing else; W goes to
    // the worst tile, outlined, and Label2 gives its score; a second W takes them away. The
    // menu's check marks follow.
    void heatMapAndWorstTile() {
        TForm1 form;
        QSignalSpy figures(&form, &TForm1::FiguresShown);
        QVERIFY(ShowWithPicture(form, KodakPhoto(1), {1000, 400}));
        // A low quality gives the copy clear damage, so that the score has something to map.
        form.TrackBar1->setValue(20);
        TMyPanel* panel = PanelOf(form);
        QTRY_VERIFY_WITH_TIMEOUT(panel->CurrentScore(), 20000);
        // The score is tested for presence before it is dereferenced, here and below, because it
        // can be absent while a new one is being worked out.
        QVERIFY(panel->CurrentScore()->heat.isNull()); // made only when asked for
        QTest::keyClick(panel, Qt::Key_F);             // the split view, both sides whole
        QTRY_VERIFY(panel->Inspecting());
        // Taken after F, so that the two grabs differ by the heat map alone and not by a change of
        // view.
        const QImage plain = panel->grab().toImage();
        QTest::keyClick(panel, Qt::Key_H);
        QVERIFY(panel->ShowsHeat());
        QTRY_VERIFY_WITH_TIMEOUT(panel->CurrentScore() && !panel->CurrentScore()->heat.isNull(),
                                 20000);
        const QImage heat = panel->grab().toImage();
        const int half = panel->width() / 2;
        int changedLeft = 0, changedRight = 0;
        // Samples one pixel in sixteen. A panel of 990x360 gives 124 x 90 = 11160 samples in the
        // right half, so the limit of 1000 asks for a change in about a tenth of them, while a
        // single changed sample on the left fails.
        for (int y = 0; y < plain.height(); y += 4) {
            for (int x = 0; x < plain.width(); x += 4) {
                if (plain.pixel(x, y) != heat.pixel(x, y)) {
                    ++(x < half ? changedLeft : changedRight);
                }
            }
        }
        QVERIFY2(changedRight > 1000, qPrintable(QString::number(changedRight)));
        QCOMPARE(changedLeft, 0); // the heat map alone, over the copy alone
        QVERIFY(!panel->ShowsWorstTile());
        QVERIFY2(!form.Label2->text().contains(QStringLiteral("最悪")),
                 qPrintable(form.Label2->text()));
        // Reads a menu entry's check mark by its text. A text that is not found also gives false,
        // so it is the checks expecting true that prove an entry exists.
        const auto checked = [panel](const QString& menuText) {
            for (QAction* action : panel->actions()) {
                if (action->text() == menuText) {
                    return action->isChecked();
                }
            }
            return false;
        };
        const QString heatEntry = KeyOf(KeyCommand::Heat).menuText;
        const QString worstEntry = KeyOf(KeyCommand::WorstTile).menuText;
        QVERIFY(checked(heatEntry) && !checked(worstEntry));

        QTest::keyClick(panel, Qt::Key_W);
        QVERIFY(panel->ShowsWorstTile() && panel->ShowsHeat());
        QVERIFY(checked(heatEntry) && checked(worstEntry));
        QVERIFY2(form.Label2->text().contains(QStringLiteral("最悪")),
                 qPrintable(form.Label2->text()));
        const QRect tile = panel->CurrentScore()->worstTile;
        // W leaves the fitted zoom for 1:1, where the tile's pixels can be judged.
        QCOMPARE(panel->Zoom(), 1.0);
        // The centre of the left half in picture coordinates: half - 5 is the viewport width, so a
        // 990x360 panel adds (245, 180) to the origin. A tile near the left or top edge cannot be
        // centred, as the view stops at 0 there; hence the two alternatives below.
        const QPointF centre =
            panel->ViewOrigin() + QPointF((half - 5) / 2.0, panel->height() / 2.0);
        QVERIFY2(QRectF(tile).contains(centre) || panel->ViewOrigin().x() == 0 ||
                     panel->ViewOrigin().y() == 0,
                 qPrintable(QStringLiteral("%1,%2").arg(centre.x()).arg(centre.y())));
        // A second W takes the outline and its note away, where the view is.
        const QPointF origin = panel->ViewOrigin();
        QTest::keyClick(panel, Qt::Key_W);
        QVERIFY(!panel->ShowsWorstTile() && panel->ShowsHeat());
        QCOMPARE(panel->ViewOrigin(), origin);
        QVERIFY(!checked(worstEntry));
        QVERIFY2(!form.Label2->text().contains(QStringLiteral("最悪")),
                 qPrintable(form.Label2->text()));
        // Shift+H: the map of Butteraugli's distances in its place, its legend saying so; again,
        // the score's.
        QCOMPARE(panel->CurrentScore()->heatTitle, QStringLiteral("スコアの劣化"));
        // Kept as its own image, because the score's map is replaced when the source changes.
        const QImage scoreMap = panel->CurrentScore()->heat;
        QTest::keyClick(panel, Qt::Key_H, Qt::ShiftModifier);
        QVERIFY(panel->HeatFromButteraugli() && checked(KeyOf(KeyCommand::HeatSource).menuText));
        // The title tells which map has arrived. Waiting for it avoids comparing the old map with
        // itself while the new one is being computed.
        QTRY_VERIFY_WITH_TIMEOUT(panel->CurrentScore() && panel->CurrentScore()->heatTitle ==
                                                              QStringLiteral("Butteraugli の距離"),
                                 30000);
        // The same size with different pixels shows that the other measure was really drawn on the
        // same grid.
        QVERIFY(panel->CurrentScore()->heat.size() == scoreMap.size() &&
                panel->CurrentScore()->heat != scoreMap);
        QTest::keyClick(panel, Qt::Key_H, Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(panel->CurrentScore() && panel->CurrentScore()->heatTitle ==
                                                              QStringLiteral("スコアの劣化"),
                                 30000);
        // Brings the outline back first, so that Ctrl+0 has both overlays to clear.
        QTest::keyClick(panel, Qt::Key_W);
        QTest::keyClick(panel, Qt::Key_0, Qt::ControlModifier);
        QVERIFY(!panel->ShowsHeat() && !panel->ShowsWorstTile());
        QVERIFY(!checked(heatEntry) && !checked(worstEntry));
    }

    // A file written anew on disk repaints the panel within a second, also after it was
    // replaced by a rename.
    void changedFileRepaints() {
        const QString path = SaveCrop("changing.png", QRect(0, 0, 120, 90));
        TForm1 form;
        QVERIFY(ShowWithPicture(form, path));
        TMyPanel* panel = PanelOf(form);
        // Two rounds, because a watch on a file can be lost when a rename puts another file in its
        // place; the second change shows that the new file is followed too. Both crops have the
        // size of the first picture, so the pixels alone reveal the change.
        for (const QRect& crop : {QRect(200, 100, 120, 90), QRect(400, 300, 120, 90)}) {
            const QImage next = LoadPicture(KodakPhoto(1)).copy(crop);
            QSaveFile file(path); // written beside, then renamed over
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(next.save(&file, "PNG"));
            // Until commit() the path still holds the old picture, so the panel cannot meet a
            // half-written file.
            QVERIFY(file.commit());
            QTRY_VERIFY_WITH_TIMEOUT(panel->ShownPicture().pixels == next, 1000);
        }
    }
};

// Supplies main() with a QApplication. The moc include after it is needed because the Q_OBJECT
// class is declared in a .cpp file.
QTEST_MAIN(TestFirstUse)
#include "tst_first_use.moc"
