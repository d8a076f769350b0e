// What a copy wrote for a file, held against the bytes that went in.
#pragma once

#include <QByteArray>
#include <gtest/gtest.h>

namespace copytest {

// What was written for a file holds its own bytes or zeros, never another's.
inline ::testing::AssertionResult OwnBytesOrZeros(const QByteArray& written, const QByteArray& want)
{
    if (written.size() > want.size())
        return ::testing::AssertionFailure() << "longer than the file: " << written.size();
    for (int i = 0; i < written.size(); ++i)
        if (written[i] != want[i] && written[i] != 0)
            return ::testing::AssertionFailure() << "foreign byte at " << i;
    return ::testing::AssertionSuccess();
}

}  // namespace copytest
