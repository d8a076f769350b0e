#include "ui/BadPassEnd.h"

namespace badpassend {

Decision Decide(const QList<BadFileInfo>& listed)
{
    Decision d;
    for (const BadFileInfo& r : listed)
        d.left += r.copied ? 0 : 1;
    d.showList = d.left > 0;
    return d;
}

}  // namespace badpassend
