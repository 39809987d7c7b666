// Grouping a page's characters into the text rectangles the engine reports. Kept apart from
// PDFium so the grouping rules can be checked on exact numbers.
#pragma once

#include <cmath>
#include <vector>

#include "core/engine.h"

namespace quorvel::textruns {

struct Rect {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
};

struct Char {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
  char32_t code = 0;  // 0: the character has a box but no text
  // Which way the glyph is turned: radians clockwise from 0 to 2 pi, as PDFium gives it; negative
  // when unknown.
  double angle = 0.0;
};

// How far outside a rectangle a character's centre may lie and still join its run.
inline constexpr double kSlack = 1.0;

// Which way a piece's glyphs go along the page, and where they stand: how pieces without
// character boxes are joined into lines.
struct Course {
  // +1 to the right, -1 to the left, +2 up, -2 down (a page turned a quarter round), 0 when it
  // cannot tell. Up and down come from how its glyphs are turned (a glyph's marks stand over it
  // in any script); left and right from where its first and last glyph stand, of three or more.
  int direction = 0;
  // The box of its glyphs other than spaces.
  double left = HUGE_VAL, right = -HUGE_VAL, bottom = HUGE_VAL, top = -HUGE_VAL;
};

// One run per rectangle, in rectangle order; each character joins the first rectangle whose
// box, widened by kSlack, holds its centre, or no run at all. A character whose box has no size
// (PDFium's made-up spaces and line ends), and a space that no rectangle holds, join the run of
// the character before it. Runs left without text are dropped.
// Without `boxes`, the runs get their texts and boxes but no character list: each character
// then stands in its run's text as exactly one code point or none (see line_text).
// `courses`, when given, gets each run's course.
std::vector<TextRun> group(const std::vector<Rect>& rects, const std::vector<Char>& chars, bool boxes = true,
                           std::vector<Course>* courses = nullptr);

// Joins runs that continue one line: PDFium makes a rectangle per text object, and writers that
// place every glyph or syllable on its own give a run per piece, which every reader of runs takes
// as separate lines. A run joins the one before it when the two overlap vertically by at least
// half the lower one's height and it starts no more than kSlack left of the previous run's end and
// at most kLineGap times the taller height to its right. Pieces whose glyphs run to the left (a
// right-to-left script, or text set upside down on a page turned round) join the same way to the
// left, by their glyphs: a piece's box may take in a space that reaches over the next word.
// Pieces whose glyphs run up or down (a page turned a quarter round) join along their column,
// before or after the line so far as the glyphs stand (PDFium may give such a line's words last
// first), and never across: the next column is the next line. No space is made up: PDFium
// already puts a generated space at the end of a piece that a word gap follows. The runs'
// courses come from `courses` (group()'s, for runs without character boxes) or from their
// character boxes.
inline constexpr double kLineGap = 1.0;
std::vector<TextRun> join_line_pieces(std::vector<TextRun> runs, std::vector<Course> courses = {});

// Leaves each run the text of its line alone, as every export, report and prompt wants it:
// PDFium ends a line with a generated "\r\n" and marks a hyphen that ends a line with U+0002.
// A line break inside a run (pieces joined above) becomes one space between the words; at the
// end it goes. U+0002 becomes the hyphen it stands for; every other control character except
// tab loses its text and keeps its box. A run without character boxes (the whole page's text)
// is split into one run per line, each with the run's box. Runs left without text are dropped.
std::vector<TextRun> line_text(std::vector<TextRun> runs);
// line_text() for runs that group() made without boxes: each code point of a run's text is one
// of its characters, so the texts come out as line_text() gives them with the boxes.
std::vector<TextRun> line_text_only(std::vector<TextRun> runs);

}  // namespace quorvel::textruns
