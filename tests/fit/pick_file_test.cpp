// --pick's points file and session without the window: the file written
// back is read by the run without --pick as the marks were placed, and the
// keys' changes to the marks undo as they say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calibrate.h"
#include "pick.h"

namespace {

using calibrate::BadInput;
using calibrate::PickFile;
using calibrate::PickSession;

constexpr int kWidth = 1280, kHeight = 960;

// What the file's pixels become, for each way a file gives them.
TEST(PickFile, WritesColRowThatTheRunReadsAsPlaced) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;  // after the second mark is placed at (100.25, 200.75)
  };
  const std::vector<Case> cases = {
      {"no pixel columns: added", "name,Xw,Yw\na,1,2\nb,3,4\n",
       "name,Xw,Yw,col,row\na,1,2,,\nb,3,4,100.25,200.75\n"},
      {"empty col,row: filled, others kept as written", "name,col,row,Xw,Yw\na,10.50,20,1,2\nb,,,3,4\n",
       "name,col,row,Xw,Yw\na,10.50,20,1,2\nb,100.25,200.75,3,4\n"},
      {"x,y (y up): renamed col,row, rows down", "x,y,Xw,Yw,name\n10,950,1,2,a\n,,3,4,b\n",
       "col,row,Xw,Yw,name\n10,10,1,2,a\n100.25,200.75,3,4,b\n"},
      {"a name with a comma and quotes", "name,Xw,Yw\n\"a, \"\"x\"\"\",1,2\n#b,3,4\nc,5,6\n",
       "name,Xw,Yw,col,row\n\"a, \"\"x\"\"\",1,2,,\nc,5,6,100.25,200.75\n"},
  };
  for (const Case& c : cases) {
    PickFile f(c.in, "points.csv", kWidth, kHeight);
    ASSERT_EQ(f.marks().size(), 2u) << c.what;
    f.marks()[1].pixel = cv::Point2d(100.25, 200.75);
    EXPECT_EQ(f.text(), c.out) << c.what;
    // The run reads the placed marks, and only those, at the placed pixels.
    const calibrate::PointsTable t = calibrate::read_points(f.text(), "points.csv", kHeight);
    const std::size_t placed = f.marks()[0].pixel ? 2 : 1;
    ASSERT_EQ(t.points.size(), placed) << c.what;
    EXPECT_EQ(t.points.back().x, 100.25) << c.what;
    EXPECT_EQ(t.points.back().y, kHeight - 200.75) << c.what;
    EXPECT_EQ(t.names.back(), f.marks()[1].name) << c.what;
    EXPECT_EQ(t.warnings.size(), placed == 1 ? 1u : 0u) << c.what;
  }
}

TEST(PickFile, RefusesWhatCannotBeFilledIn) {
  struct Case {
    const char* what;
    std::string in;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"no ground point", "name,col,row\na,1,2\n", "names no ground point"},
      {"two ground points", "name,Xw,Yw,lat,lon\na,1,2,3,4\n", "not more than one"},
      {"one pixel column", "name,col,Xw,Yw\na,1,2,3\n", "one pixel column"},
      {"both pixel forms", "col,row,x,y,Xw,Yw\n1,2,3,4,5,6\n", "not both"},
      {"a pixel off the photo", "name,col,row,Xw,Yw\na,1280,10,1,2\n", "off the 1280 x 960 photo"},
      {"not a number", "name,col,row,Xw,Yw\na,ten,10,1,2\n", "not a number"},
      {"no marks", "name,Xw,Yw\n", "no marks"},
  };
  for (const Case& c : cases) {
    try {
      PickFile(c.in, "points.csv", kWidth, kHeight);
      ADD_FAILURE() << c.what << ": taken";
    } catch (const BadInput& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.what << ": " << e.what();
    }
  }
}

std::vector<calibrate::PickMark> marks(std::size_t n) {
  std::vector<calibrate::PickMark> m(n);
  for (std::size_t i = 0; i < n; ++i) m[i].name = std::string("m").append(std::to_string(i + 1));
  return m;
}

TEST(PickSession, PlaceSkipAndUndoGoBackStepByStep) {
  auto m = marks(4);
  m[1].pixel = cv::Point2d(5, 5);  // placed already: not asked for
  PickSession s(m);
  ASSERT_EQ(s.current(), 0u);
  s.place({1, 1});
  EXPECT_EQ(s.current(), 2u) << "the next without a pixel";
  s.skip();
  EXPECT_FALSE(m[2].pixel);
  EXPECT_EQ(s.current(), 3u);
  s.place({3, 3});
  EXPECT_EQ(s.current(), 2u) << "the skipped one, again";
  s.move(1, {6, 6});
  EXPECT_EQ(s.placed(), 3u);
  ASSERT_TRUE(s.undo());  // the move
  EXPECT_EQ(m[1].pixel, cv::Point2d(5, 5));
  ASSERT_TRUE(s.undo());  // the last place
  EXPECT_FALSE(m[3].pixel);
  EXPECT_EQ(s.current(), 3u);
  ASSERT_TRUE(s.undo());  // the skip
  EXPECT_EQ(s.current(), 2u);
  ASSERT_TRUE(s.undo());  // the first place
  EXPECT_FALSE(m[0].pixel);
  EXPECT_EQ(s.current(), 0u);
  EXPECT_FALSE(s.undo());
}

// Digits name a mark from 1; typing goes on while more digits could.
TEST(PickSession, DigitsChooseAMarkByNumber) {
  struct Case {
    std::size_t marks;
    std::vector<int> digits;
    std::size_t chosen;  // from 0
  };
  const std::vector<Case> cases = {
      {18, {3}, 2},         {18, {1, 2}, 11},  {18, {1}, 0},
      {18, {3, 1}, 0},      // 3, then 30 could not be: 1 starts anew
      {18, {0, 5}, 4},      {9, {9}, 8},       {120, {1, 2, 0}, 119},
  };
  for (const Case& c : cases) {
    auto m = marks(c.marks);
    PickSession s(m);
    for (const int d : c.digits) s.digit(d);
    EXPECT_EQ(s.current(), c.chosen) << c.marks << " marks";
  }
}

}  // namespace
