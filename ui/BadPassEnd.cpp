/*
 * Counts the listed entries left uncopied and shows the list whenever any remain.
 */
#include "ui/BadPassEnd.h"

#include "recover/CopyEnd.h"

namespace badpassend {

Decision Decide(const QList<BadFileInfo>& listed)
{
    Decision d;
    d.left = copyend::LeftNotCopied(listed);
    d.showList = d.left > 0;
    return d;
}

}  // namespace badpassend
