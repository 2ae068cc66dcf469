#include "CIPLFile.h"

// Binary placement streams inside the installation's archives.

void CIPLFile::readStreams()
{
}

void CIPLFile::writeStreams()
{
}
