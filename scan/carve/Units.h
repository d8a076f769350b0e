// The table of formats the block loop walks, in the order their start tests
// run on a step.
#pragma once

#include "scan/carve/CarveUnit.h"

#include <memory>
#include <vector>

namespace carve {

std::unique_ptr<Unit> MakeOleUnit();
std::unique_ptr<Unit> MakeZipUnit();
std::unique_ptr<Unit> MakeJpegUnit();
std::unique_ptr<Unit> MakeMp4Unit();
std::unique_ptr<Unit> MakePdfUnit();
std::unique_ptr<Unit> MakeSevenZipUnit();
std::unique_ptr<Unit> MakeXzUnit();

inline std::vector<std::unique_ptr<Unit>> MakeUnits()
{
    std::vector<std::unique_ptr<Unit>> units;
    units.push_back(MakeOleUnit());
    units.push_back(MakeZipUnit());
    units.push_back(MakeJpegUnit());
    units.push_back(MakeMp4Unit());
    units.push_back(MakePdfUnit());
    units.push_back(MakeSevenZipUnit());
    units.push_back(MakeXzUnit());
    return units;
}

}  // namespace carve
