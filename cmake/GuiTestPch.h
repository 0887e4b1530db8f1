// The window tests' precompiled header: the window's one plus QTest.
#pragma once
#include "GuiPch.h"

#include <QtTest/QtTest>
