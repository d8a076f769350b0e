// What reads an exFAT folder again at the copy (recover/FolderAgain.h).
#include "recover/FolderAgain.h"
#include "recover/SaveFile.h"

// Not read again yet: the folder is copied as the scan read it, and listed.
std::shared_ptr<const FolderAgain> SaveFile::folderAgainOf(const ExFatFileInfo&, int) { return nullptr; }
