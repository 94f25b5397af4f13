// The update file of an output file NAME: ".NAME.tugline-update" in its
// folder (beside_names.h), where --update downloads a new version of the
// resource while NAME stays whole. It is an output file of its own
// (output_file.h), with its own record, committed length and lock, so that a
// cut download of it resumes as any other does; the lock of NAME, which a run
// holds first, keeps a second run away from it as well. Side files of NAME
// never count it as one of theirs (side_file.h).
//
// Once the new version is whole and checked, ReplaceWithUpdate renames it
// over NAME: both are in one folder, so a reader finds the old file or the
// new one, whole, and the record that the update file carried in its
// attributes goes with it.
#ifndef TUGLINE_FILE_UPDATE_FILE_H
#define TUGLINE_FILE_UPDATE_FILE_H

#include "file/file_origin.h"
#include "text/estring.h"

Estring UpdateFileName(const Estring& output_name);

// The record of the update file of output_name, in its attributes or its
// record file; empty when there is no update file or it holds no byte.
FileOrigin UpdateFileRecord(const Estring& output_name);

// Removes the update file of output_name with its record file and its side
// files; nothing when there is none.
void RemoveUpdateFile(const Estring& output_name);

// Renames the update file over output_name, then removes the record file of
// output_name, which was the old version's, and syncs the folder. False when
// the rename failed: both files are then as they were.
bool ReplaceWithUpdate(const Estring& output_name);

#endif  // TUGLINE_FILE_UPDATE_FILE_H
