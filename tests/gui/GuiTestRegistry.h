#pragma once
// Each test file registers its QTest class; the shared main runs them all.
#include <QtCore/QObject>
#include <functional>
#include <memory>
#include <vector>

namespace zorvu::guitest {

struct TTestFactory {
  std::function<std::unique_ptr<QObject>()> Make;
  // Runs in every shard and spreads its own data rows over them (InGuiShard): a class too long
  // for one shard's share on a busy machine.
  bool SpreadsRows = false;
};
std::vector<TTestFactory>& TestFactories();

// This run's share of the classes (ctest's "i/n"; 0/1 when one run does all).
struct TGuiShard {
  int Index = 0;
  int Count = 1;
};
TGuiShard& GuiShard();
// Whether the AIndex-th data row of a row-spreading class is this run's.
inline bool InGuiShard(int AIndex) { return AIndex % GuiShard().Count == GuiShard().Index; }

template <class T, bool SpreadsRows = false>
struct TRegisterTest {
  TRegisterTest() { TestFactories().push_back({[] { return std::make_unique<T>(); }, SpreadsRows}); }
};

}  // namespace zorvu::guitest

#define ZORVU_GUI_TEST(Class) static const zorvu::guitest::TRegisterTest<Class> Class##Registered;
#define ZORVU_GUI_TEST_SPREAD_ROWS(Class) \
  static const zorvu::guitest::TRegisterTest<Class, true> Class##Registered;
