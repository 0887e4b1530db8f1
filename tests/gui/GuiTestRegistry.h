#pragma once
// Each test file registers its QTest class; the shared main runs them all.
#include <QtCore/QObject>
#include <functional>
#include <memory>
#include <vector>

namespace zorvu::guitest {

using TTestFactory = std::function<std::unique_ptr<QObject>()>;
std::vector<TTestFactory>& TestFactories();

template <class T>
struct TRegisterTest {
  TRegisterTest() { TestFactories().push_back([] { return std::make_unique<T>(); }); }
};

}  // namespace zorvu::guitest

#define ZORVU_GUI_TEST(Class) static const zorvu::guitest::TRegisterTest<Class> Class##Registered;
