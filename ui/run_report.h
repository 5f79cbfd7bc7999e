// What the window says at the end of a batch run. A run that stored every listed document
// whole keeps the program's usual words; any other run is told as it went: how many
// documents were stored, how many with losses, which were not and why, and whether the run
// was stopped.
#pragma once

#include <QString>
#include <QStringList>

#include "engine/batch_run.h"

// True when the usual completion texts tell the truth: the run was not stopped and stored
// every listed document whole.
bool RunWentWhole(const engine::BatchOutcome& outcome);

// The counts in one sentence, e.g. "2 of 3 documents were repaired and saved, 1 of them with
// losses (see the log)." or "The repair was stopped. No document was repaired."
QString RunCountsSentence(const engine::BatchOutcome& outcome);

// One line for each document that was taken on and not stored, e.g. "Budget.odt was not
// repaired: the file is no longer there.", and one for those a stop left out.
QStringList NotStoredLines(const engine::BatchOutcome& outcome);

// The guide pane's text after a run that did not go whole: the counts, the sentence about
// Back and Exit of the usual completion text, then the lines of NotStoredLines.
QString GuideTextAfter(const engine::BatchOutcome& outcome);

// The completion box's message after a run that did not go whole: the counts, then the lines
// of NotStoredLines.
QString CompletionMessageAfter(const engine::BatchOutcome& outcome);

// What one document came to, for the finished page's list of results, e.g. "REC_A.odt:
// repaired with losses" or "B.odt: not repaired, the file is no longer there".
QString ResultLabel(const engine::DocumentOutcome& document);
