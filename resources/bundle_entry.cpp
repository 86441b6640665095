// The bundle's executable holds the whole plug-in library; this file only gives the module
// a translation unit of its own. The factory itself lives in shell/.
