#pragma once

#include "MessagePump.h"
#include "TestAccess.h"
#include "gui/TorvexZunEditor.h"

#include <gtest/gtest.h>

#include <memory>

// A processor and, once opened, its editor; the editor closes and pending messages are delivered
// after each test.
struct EditorFixture : ::testing::Test
{
    std::unique_ptr<TorvexZunProcessor> processor = std::make_unique<TorvexZunProcessor>();
    std::unique_ptr<TorvexZunEditor> editor;

    void open() { editor = std::make_unique<TorvexZunEditor> (*processor); }
    EditorTestAccess ui() const { return EditorTestAccess (*editor); }

    void TearDown() override
    {
        editor.reset();
        testsig::drainMessages();
    }
};

// The same with the editor open from the start.
struct OpenEditorFixture : EditorFixture
{
    OpenEditorFixture() { open(); }
};
