// Every interface target a window or a test publishes in Public, put back as
// it was when the scope ends, so no later test in the same process reaches a
// widget that is gone.
#pragma once

#include "core/Public.h"

#include <tuple>

namespace testmodel {

inline auto PublicTargets()
{
    return std::tie(Public::mainWindow, Public::resultModel, Public::treeView_DirFile, Public::treeView,
                    Public::statusLabel, Public::label_Tips, Public::scanProgressBar, Public::buildDirTreeProgressBar,
                    Public::progressBar_CopyFileTatalPro, Public::labelCurrentScanSec, Public::label_ScanFileName,
                    Public::stackedWidget, Public::tableWidget, Public::tableWidget_scan, Public::tableWidget_bad,
                    Public::label_FileProgress, Public::label_copyFileSize, Public::label_fileSystem,
                    Public::pushButton_StopScan);
}

template <class... T>
std::tuple<T...> TargetValues(const std::tuple<T&...>& refs)
{
    return refs;
}

class PublishedTargets {
public:
    PublishedTargets() : m_saved(TargetValues(PublicTargets())) {}
    ~PublishedTargets() { PublicTargets() = m_saved; }
    PublishedTargets(const PublishedTargets&) = delete;
    PublishedTargets& operator=(const PublishedTargets&) = delete;

private:
    decltype(TargetValues(PublicTargets())) m_saved;
};

}  // namespace testmodel
