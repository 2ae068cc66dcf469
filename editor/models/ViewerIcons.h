#pragma once

// Makes the viewers' toolbar icons (":/images/...") available. Resources of a static library
// are only linked in when something refers to them.
void initViewerIcons();
