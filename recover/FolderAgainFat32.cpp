// What reads a FAT32 folder again at the copy (recover/FolderAgain.h).
#include "recover/FolderAgain.h"
#include "recover/SaveFile.h"

// Not read again yet: the folder is copied as the scan read it, and listed.
std::shared_ptr<const FolderAgain> SaveFile::folderAgainOf(const Fat32FileInfo&, int) { return nullptr; }
