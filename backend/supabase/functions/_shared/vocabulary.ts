// The user's own words and names, which the client sends beside the
// language: the speech-to-text model gets them as its prompt, the corrector
// as words to write exactly so, and the check of its reply counts them as
// known words.

import { HttpError } from "./http.ts";

export const MAX_VOCABULARY_ENTRIES = 200;
// In code points, as the client counts them.
export const MAX_VOCABULARY_ENTRY = 60;
export const MAX_VOCABULARY_PROMPT = 600;

function codePoints(text: string): number {
  return [...text].length;
}

// The request's `vocabulary`: absent is none, anything but an array a 400.
// Entries that are not text or are blank are left out, the others trimmed
// and cut to their first 60 code points; the first 200 are kept.
export function vocabularyMember(body: Record<string, unknown>): string[] {
  const value = body.vocabulary;
  if (value === undefined) return [];
  if (!Array.isArray(value)) {
    throw new HttpError(400, "invalid_request", "`vocabulary` deve ser uma lista de textos.");
  }
  const entries: string[] = [];
  for (const item of value) {
    if (entries.length === MAX_VOCABULARY_ENTRIES) break;
    if (typeof item !== "string") continue;
    const entry = item.trim();
    if (entry !== "") entries.push([...entry].slice(0, MAX_VOCABULARY_ENTRY).join(""));
  }
  return entries;
}

// The entries joined by ", " in their order, whole entries only, ending
// before the text would pass 600 code points; empty for no vocabulary.
export function joinedVocabulary(entries: readonly string[]): string {
  let joined = "";
  let length = 0;
  for (const entry of entries) {
    const longer = joined === "" ? codePoints(entry) : length + 2 + codePoints(entry);
    if (longer > MAX_VOCABULARY_PROMPT) break;
    joined = joined === "" ? entry : `${joined}, ${entry}`;
    length = longer;
  }
  return joined;
}
