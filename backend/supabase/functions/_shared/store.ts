// The transcriptions a caller already has, and the one request that
// transcribes a recording when the same one arrives several times.
//
// A recording is known by its digest (the same one sent again within a day)
// and, when the client sends one, by its `Idempotency-Key` (within 24 h).
// Before calling the provider a request claims the recording in
// `transcription_claims`; a request finding the claim held waits, polling
// with short transactions (no connection is held while it waits), until the
// holder's transcription is stored, the holder gives up (the claim is
// released and the waiter takes it), or its own time runs out (504).
//
// Reads of the caller's rows run under the caller's row rules (asUser);
// writes run as the owner, the only writer of these tables, with the
// caller's id from the verified token.

import type { Caller } from "./auth.ts";
import { UUID } from "./auth.ts";
import type { Sql, Tx } from "./db.ts";
import { HttpError } from "./http.ts";

export interface StoredTranscription {
  id: string;
  original_text: string;
  corrected_text: string | null;
  correction_state: string;
  audio_duration_seconds: number;
}

interface FoundTranscription extends StoredTranscription {
  audio_sha256: string;
  idempotency_key: string | null;
}

// Kept past the holder's own deadline before its claim lapses.
const LEASE_MARGIN_MS = 5_000;
const FIRST_PAUSE_MS = 100;
const LONGEST_PAUSE_MS = 1_000;

// The request's `Idempotency-Key` (lower case), null without one; 400 when
// it is not a UUID.
export function idempotencyKey(req: Request): string | null {
  const header = req.headers.get("idempotency-key");
  if (header === null) return null;
  const key = header.trim();
  if (!UUID.test(key)) {
    throw new HttpError(400, "invalid_idempotency_key", "O cabeçalho Idempotency-Key deve ser um UUID.");
  }
  return key.toLowerCase();
}

export function keyReused(): HttpError {
  return new HttpError(
    422,
    "idempotency_key_reused",
    "Esta chave de idempotência já foi usada com outro áudio. Envie a gravação com uma chave nova.",
  );
}

function stillInProgress(): HttpError {
  return new HttpError(
    504,
    "transcription_in_progress",
    "Esta gravação ainda está sendo transcrita. Tente novamente em instantes.",
  );
}

function setCaller(tx: Tx, caller: Caller) {
  return tx`select set_config('role', 'authenticated', true), set_config('request.jwt.claims', ${
    JSON.stringify(caller.claims)
  }, true)`;
}

// The caller's transcription of this key (first) or this recording.
function lookUp(tx: Tx, caller: Caller, digest: string, key: string | null) {
  return tx<FoundTranscription[]>`
    select id, original_text, corrected_text, correction_state::text as correction_state, audio_duration_seconds,
           audio_sha256, idempotency_key::text as idempotency_key
    from public.transcriptions
    where user_id = ${caller.userId}
      and ((idempotency_key = ${key}::uuid and created_at > now() - interval '24 hours')
           or (audio_sha256 = ${digest} and created_at > now() - interval '1 day'))
    order by (idempotency_key = ${key}::uuid) is true desc, created_at desc
    limit 1`;
}

export type Turn =
  | { kind: "earlier"; row: StoredTranscription }
  // `holder` null: the database could not be asked; the work goes ahead
  // unclaimed.
  | { kind: "work"; holder: string | null };

// Either the caller's earlier transcription of this recording (or key), or
// the claim to make it. Waits while another request holds the claim, until
// `until` (Date.now() time).
export async function takeTurn(
  sql: Sql,
  caller: Caller,
  digest: string,
  key: string | null,
  until: number,
): Promise<Turn> {
  const holder = crypto.randomUUID();
  let pause = FIRST_PAUSE_MS;
  for (;;) {
    const leaseMs = Math.max(1_000, Math.round(until - Date.now() + LEASE_MARGIN_MS));
    let claimed: boolean;
    let found: FoundTranscription | undefined;
    try {
      // The claim first, the look-up after it: a holder stores its row and
      // drops its claim in one transaction, so a claim won here is either
      // before that (and the row is not there) or after it (and the look-up
      // sees the row).
      const [claims, , rows] = await sql.begin((tx) => [
        tx<{ holder: string }[]>`
          insert into public.transcription_claims (user_id, audio_sha256, holder, expires_at)
          values (${caller.userId}, ${digest}, ${holder}, now() + ${leaseMs} * interval '1 millisecond')
          on conflict (user_id, audio_sha256) do update
            set holder = excluded.holder, claimed_at = now(), expires_at = excluded.expires_at
            where public.transcription_claims.expires_at <= now()
          returning holder`,
        setCaller(tx, caller),
        lookUp(tx, caller, digest, key),
      ]) as unknown as [{ holder: string }[], unknown, FoundTranscription[]];
      claimed = claims.length === 1;
      found = rows[0];
    } catch (e) {
      console.error(`store: could not claim the recording: ${e instanceof Error ? e.message : e}`);
      return { kind: "work", holder: null };
    }
    if (found) {
      if (claimed) await releaseClaim(sql, caller, digest, holder);
      if (key !== null && found.idempotency_key === key && found.audio_sha256 !== digest) throw keyReused();
      return { kind: "earlier", row: found };
    }
    if (claimed) return { kind: "work", holder };
    const left = until - Date.now();
    if (left <= 0) throw stillInProgress();
    await new Promise((resolve) => setTimeout(resolve, Math.min(pause, left)));
    pause = Math.min(LONGEST_PAUSE_MS, pause * 1.5);
  }
}

// Gives the claim up (the work failed): a waiting request takes it.
export async function releaseClaim(sql: Sql, caller: Caller, digest: string, holder: string): Promise<void> {
  try {
    await sql`
      delete from public.transcription_claims
      where user_id = ${caller.userId} and audio_sha256 = ${digest} and holder = ${holder}`;
  } catch (e) {
    console.error(`store: could not release a claim: ${e instanceof Error ? e.message : e}`);
  }
}

export interface NewTranscription {
  source: "transcribe" | "transcribe_stream";
  session_id: string | null;
  device_id: string | null;
  app_version: string | null;
  language: string;
  stt_model: string;
  audio_duration_seconds: number;
  audio_sha256: string;
  original_text: string;
  corrected_text: string | null;
  correction_state: string;
  correction_style: string;
  format_mode: string;
  domain_profile: string;
  corrector_model: string | null;
  stt_ms: number;
  correction_ms: number;
  metadata: Record<string, unknown>;
}

// Stores the caller's new transcription and drops the claim with it; gives
// its id, or the caller's earlier row when the key turns out taken by then
// (422 when that row is of other audio).
export async function storeTranscription(
  sql: Sql,
  caller: Caller,
  row: NewTranscription,
  key: string | null,
  holder: string | null,
): Promise<{ id: string } | { earlier: StoredTranscription }> {
  try {
    const results = await sql.begin((tx) => {
      const statements = [];
      // A key older than its 24 hours is free again.
      if (key !== null) {
        statements.push(tx`
          update public.transcriptions set idempotency_key = null
          where user_id = ${caller.userId} and idempotency_key = ${key}::uuid
            and created_at <= now() - interval '24 hours'`);
      }
      statements.push(tx<{ id: string }[]>`
        insert into public.transcriptions ${
        tx({
          ...row,
          user_id: caller.userId,
          idempotency_key: key,
          metadata: tx.json(row.metadata as never),
        })
      }
        returning id`);
      if (holder !== null) {
        statements.push(tx`
          delete from public.transcription_claims
          where user_id = ${caller.userId} and audio_sha256 = ${row.audio_sha256} and holder = ${holder}`);
      }
      return statements;
    }) as unknown as { id: string }[][];
    return { id: results[key !== null ? 1 : 0][0].id };
  } catch (e) {
    if ((e as { code?: string }).code !== "23505" || key === null) throw e;
  }
  // Another request stored this key first (with other audio: the claims
  // are per recording).
  const [found] = await sql.begin((tx) => [setCaller(tx, caller), lookUp(tx, caller, row.audio_sha256, key)])
    .then((r) => (r as unknown as [unknown, FoundTranscription[]])[1]);
  if (found && found.idempotency_key === key && found.audio_sha256 !== row.audio_sha256) throw keyReused();
  if (!found) throw new Error("the idempotency key is taken by a row that cannot be found");
  return { earlier: found };
}

// The correction of a transcription of the caller's, kept.
export async function storeCorrection(
  sql: Sql,
  caller: Caller,
  id: string,
  correction: {
    text: string | null;
    state: string;
    style: string;
    formatMode: string;
    domainProfile: string;
    ms: number;
  },
): Promise<void> {
  await sql`
    update public.transcriptions
    set corrected_text = ${correction.text}, correction_state = ${correction.state},
        correction_style = ${correction.style}, format_mode = ${correction.formatMode},
        domain_profile = ${correction.domainProfile}, correction_ms = ${correction.ms}, updated_at = now()
    where id = ${id} and user_id = ${caller.userId}`;
}
