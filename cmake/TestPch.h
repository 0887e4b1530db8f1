// The test executables' precompiled header: the common one plus GoogleTest.
#pragma once
#include "Pch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
