// The whole program on the scripted device: start-up, the main loop's
// passes, the title bar and panel, the shell's messages and shutdown.

#include <gtest/gtest.h>

#include "console.h"
#include "content.h"
#include "layout.h"
#include "panels.h"
#include "program_run.h"
#include "shell.h"
#include "slots.h"
#include "steps.h"

namespace {

// Only artwork is compared with start_screen, in both character and attribute, because the version
// field, title bar and panel are written after start-up.
TEST(StartUp, ShowsTheStartScreenWithTheVersion) {
  ProgramRun run;
  run_program(run, "<@menu><Esc>x");
  const ScreenShot& s = run.at("menu");
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      if (in_drawn_region(c, r)) continue;
      ASSERT_EQ(cell_char(s.cells, c, r), cell_char(start_screen, c, r)) << c << "," << r;
      ASSERT_EQ(cell_attr(s.cells, c, r), cell_attr(start_screen, c, r)) << c << "," << r;
    }
  }
  // The rectangle starts eight columns left of VERSION_FIELD to take in the artwork's label, so a
  // version printed one column off would show: the label fills 36 to 43 and the version 44 to 47.
  EXPECT_EQ(screen_text(s, {36, 6, VERSION_FIELD.last_column, 6}), "<03:version >{0.82}|\n");
  EXPECT_FALSE(s.cursor_shown);
  // Esc makes run_menu choose KIND_QUIT itself. This global is read after the whole script has
  // run, unlike the screen shot taken at the mark.
  EXPECT_EQ(selected_kind, KIND_QUIT);
  EXPECT_EQ(run.device.mode_entries(), 1);
}

// The 30-character title starts at 30 + (35 - 30) / 2 = 32, which leaves seven blanks from the
// bar's first column, 25.
TEST(StartUp, TitleBarShowsTitleZeroOverTheBlankImage) {
  ProgramRun run;
  run_program(run, "<@menu><Esc>x");
  EXPECT_EQ(title_text(run.at("menu")), "{       quorvane application generator    }|\n");
}

TEST(Shutdown, LeavesTheExitScreenAndStatusZero) {
  ProgramRun run;
  run_program(run, "<Down><Esc><F1>");  // the closing key may be any key
  ASSERT_TRUE(run.ended);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.device.mode_exits(), 1);
  // The range ends at column 1 of row 24, so exactly the EXIT_ROWS rows of exit_screen are
  // compared; the two rows below are checked on their own.
  EXPECT_TRUE(std::equal(exit_screen.begin(), exit_screen.begin() + cell_offset(1, EXIT_ROWS + 1),
                         screen_buffer.begin()));
  for (int c = 1; c <= 80; ++c) {
    for (int r : {24, 25}) {
      EXPECT_EQ(cell_char(c, r), ' ');
      EXPECT_EQ(cell_attr(c, r), 0x07);
    }
  }
  EXPECT_EQ(cursor_column(), 1);
  EXPECT_EQ(cursor_row(), 23);
  EXPECT_TRUE(cursor_shown());
  EXPECT_EQ(cursor_start_line, 0x06);
  EXPECT_EQ(cursor_end_line, 0x07);
}

// The script stops after Esc, so the program is left at its closing key read and the last screen
// is the closing panel.
TEST(Shutdown, ClosingPanelWaitsForOneKey) {
  ProgramRun run;
  run_program(run, "<Down><Esc>");
  EXPECT_FALSE(run.ended);  // still waiting on the closing panel
  EXPECT_EQ(title_text(run.last()), "{      so you finally decided to quit...  }|\n");
  // The menu was cleared away in line 5's colour; the closing line takes
  // the title bar's.
  EXPECT_EQ(panel_row(run.last(), CLOSING_ROW), "                   {Quorvane 1997}                         |\n");
  EXPECT_EQ(panel_row(run.last(), CLOSING_ROW - 1), std::string(PANEL.width(), ' ') + "|\n");
}

// The heap hook is swapped for a counter, and the script then passes through a form, the about
// panel and the closing panel, so an allocation from any of these would be counted.
TEST(StartUp, SetsTheSlotStoreUpOnceAndLeavesItAlone) {
  // Static, because the replacement must convert to a plain function pointer and so cannot capture
  // a local variable.
  static int heap_calls = 0;
  auto* saved = slot_heap_allocate;
  slot_heap_allocate = [](std::size_t) -> void* { ++heap_calls; return nullptr; };
  ProgramRun run;
  run_program(run, "<Enter>Zed<Esc><F1><Esc><Esc>x");
  // The hook is a global shared with other tests, so it is put back before anything is checked.
  slot_heap_allocate = saved;
  EXPECT_EQ(heap_calls, 0);
  EXPECT_EQ(slot_ops.slot_alloc, &slot_alloc);
  // The three -1 values come from slot_startup; a call to slot_switch would have recorded its
  // stamp and slots over them.
  EXPECT_EQ(switch_from, -1);
  EXPECT_EQ(switch_to, -1);
  EXPECT_EQ(switch_stamp, -1);
  EXPECT_EQ(slot_size, 0);
}

// The form's 34-character title covers columns 30 to 63 and the menu's only 32 to 61. Without the
// blanking in draw_title_bar, characters would remain at 30, 31, 62 and 63.
TEST(TitleBar, ShorterTitleLeavesNoTraceOfALongerOne) {
  ProgramRun run;
  run_program(run, "<Down><Enter><@form><Esc><@menu><Esc>x");
  EXPECT_EQ(title_text(run.at("form")), "{     so you want to affiliate quorvane?  }|\n");
  EXPECT_EQ(title_text(run.at("menu")), "{       quorvane application generator    }|\n");
}

// Each cell is a character byte followed by an attribute byte, hence the step of two. The whole
// panel must come out blank, so the test also requires every field_end_columns entry to reach
// PANEL.last_column and the form lines to cover all its rows.
TEST(Panel, ClearPanelTouchesOnlyThePanel) {
  reset_program_state();
  for (std::size_t i = 0; i < screen_buffer.size(); i += 2) {
    screen_buffer[i] = 'X';
    screen_buffer[i + 1] = 0x4F;
  }
  text_attribute = 0x09;
  clear_panel();
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      bool inside = PANEL.contains(c, r);
      ASSERT_EQ(cell_char(c, r), inside ? ' ' : 'X') << c << "," << r;
      ASSERT_EQ(cell_attr(c, r), inside ? 0x09 : 0x4F) << c << "," << r;
    }
  }
  EXPECT_EQ(cursor_column(), field_end_columns[FORM_LINE_COUNT] + 1);
  EXPECT_EQ(cursor_row(), PANEL.last_row);
  EXPECT_EQ(text_attribute, 0x09);
}

TEST(Panel, TitleBarLeavesHighlightAndCursorAfterTheTitle) {
  reset_program_state();
  for (std::size_t index = 0; index < kind_titles.size(); ++index) {
    std::size_t length = kind_titles[index].size();
    // Centred on the title's columns: the margins differ by one at most,
    // the spare column of an odd difference on the right.
    int first = title_first_column(static_cast<int>(index));
    int left = first - TITLE_COLUMN, right = TITLE_COLUMN + TITLE_WIDTH - (first + static_cast<int>(length));
    // For a length of 30 the title starts at 32, giving margins of 2 and 3; for 33 it starts at
    // 31, giving 1 and 1.
    ASSERT_TRUE(right - left == 0 || right - left == 1) << kind_titles[index];
    // A different colour is set before each call, so the highlight found afterwards must have been
    // set by draw_title_bar.
    text_attribute = 0x09;
    draw_title_bar(static_cast<int>(index));
    EXPECT_EQ(text_attribute, 0x0B);
    EXPECT_EQ(cursor_column(), first + static_cast<int>(length));
    EXPECT_EQ(cell_char(first, TITLE_BAR.first_row), kind_titles[index][0]);
    EXPECT_EQ(cell_char(first - 1, TITLE_BAR.first_row), ' ');
  }
}

TEST(MainLoop, InfoReturnsToTheMenuAtOnceOnTheKindChosen) {
  ProgramRun run;
  run_program(run, "<open:roster><Enter><@menu><Esc>x");
  // After the roster closes the menu is up again with the roster's kind highlighted.
  const ScreenShot& menu = run.at("menu");
  EXPECT_EQ(title_text(menu), "{       quorvane application generator    }|\n");
  EXPECT_EQ(highlighted_kind(menu), KIND_INFO);
  // This line has 46 characters, more than MENU_WIDTH, so half the difference is -3 and it starts
  // at 29 - 3 = 26, after four blanks.
  EXPECT_EQ(panel_row(menu, menu_line_row(KIND_INFO)), "    {Could I please get some more info on quorvane?}       |\n");
}

// Enter on the last line without an alias leaves form_accepted false but last_scan at 1Ch, which
// tells this case from Esc. F1 here only dismisses the complaint and opens no about panel.
TEST(MainLoop, EmptyAliasConfirmedShowsTheComplaint) {
  ProgramRun run;
  run_program(run, "<open:join><line:last><Enter><@complaint><F1><@menu><Esc>x");
  const ScreenShot& complaint = run.at("complaint");
  EXPECT_EQ(panel_row(complaint, COMPLAINT_ROW), "{               You did something wrong...                }|\n");
  EXPECT_EQ(title_text(complaint), "{        so you want to join quorvane?    }|\n");
  // Every other panel row is blank (cleared in the editor's highlight), and
  // the next key brings the menu back.
  EXPECT_EQ(panel_row(complaint, COMPLAINT_ROW - 1), "{" + std::string(PANEL.width(), ' ') + "}|\n");
  EXPECT_EQ(title_text(run.at("menu")), "{       quorvane application generator    }|\n");
  EXPECT_TRUE(run.ended);
}

TEST(MainLoop, EscInTheEditorShowsNothingAndAnswersStartEmptyNextTime) {
  ProgramRun run;
  // Enter alone reopens the same form, because selected_kind survives the return to the menu. The
  // two Esc keys then leave the form and the menu, and x closes the last panel.
  run_program(run, "<open:join><@first>Zed<Esc><@menu><Enter><@again><Esc><Esc>x");
  EXPECT_EQ(title_text(run.at("menu")), "{       quorvane application generator    }|\n");
  EXPECT_EQ(highlighted_kind(run.at("menu")), KIND_JOIN);
  // The second form of the same kind starts empty, as the first did.
  EXPECT_EQ(panel_text(run.at("again")), panel_text(run.at("first")));
}

TEST(MainLoop, ConfirmedFormThanksAndSaysWhereToSend) {
  ProgramRun run;
  run_program(run, "<open:dist>Zed<line:last><Enter><@saved>q<@menu><Esc>x");
  const ScreenShot& saved = run.at("saved");
  // The e-mail line starts at 41 - (6 + 15) / 2 = 31 for a six-letter handle, hence its nine
  // leading blanks.
  EXPECT_EQ(panel_text(saved),
            "{                                                         }|\n"
            "{                                                         }|\n"
            "{               }Thanks for applying!{                      }|\n"
            "{                                                         }|\n"
            "{             }Saving file: {Zed-dist.qrv}!{                  }|\n"
            "{                                                         }|\n"
            "{         }email it to mirthe: {mirthe@quorvane.example     }|\n"
            "{                                                         }|\n"
            "{                                                         }|\n"
            "{                                                         }|\n"
            "{                                                         }|\n");
  EXPECT_EQ(title_text(saved), "{     so you want to affiliate quorvane?  }|\n");
  EXPECT_EQ(run.file("Zed-dist.qrv").size(), 2025u);
  // Any key (here 'q') clears the panel and the menu returns on kind 2.
  EXPECT_EQ(panel_row(run.at("menu"), menu_line_row(KIND_DIST)), "{    I seriously want to distribute quorvane stuff!       }|\n");
}

}  // namespace

namespace {

// The key-script steps reach what they name, whatever the menu or the
// editor shows before them.
TEST(Steps, ReachTheKindAndTheLineTheyName) {
  for (int kind = 1; kind <= KIND_COUNT; ++kind) {
    std::string name(kind_step_name(kind));
    ProgramRun run;
    // The highlight is first moved to KIND_QUIT, so the open step has to find its kind from there
    // and not from the menu's starting line.
    run_program(run, std::string("<menu:closing><@before><open:") + name + "><@there>");
    EXPECT_EQ(highlighted_kind(run.at("before")), KIND_QUIT);
    EXPECT_NE(screen_text(run.at("there"), TITLE_BAR).find(kind_titles[kind]), std::string::npos) << name;
    EXPECT_EQ(selected_kind, kind) << name;
  }
  for (int line = 1; line <= FORM_LINE_COUNT; ++line) {
    ProgramRun run;
    // Going to the last line first makes the line step move upwards for every smaller number.
    run_program(run, "<open:want><line:last><line:" + std::to_string(line) + "><@there>");
    EXPECT_EQ(highlighted_line(run.at("there")), line);
  }
  // Unknown names and numbers out of range must throw, so a mistyped script fails instead of
  // testing another screen.
  EXPECT_THROW(steps("<open:nothing>"), std::invalid_argument);
  EXPECT_THROW(kind_step_name(KIND_COUNT + 1), std::invalid_argument);
  EXPECT_THROW(steps("<line:0>"), std::invalid_argument);
  // Plain keys, repeat counts and marks pass through steps unchanged.
  EXPECT_EQ(steps("<Down*2>x<@mark>"), "<Down*2>x<@mark>");
}

}  // namespace
