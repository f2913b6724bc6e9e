-- Only the functions write transcriptions, and a recording submitted more
-- than once (a retry whose answer was lost, several at once) is transcribed
-- once.
--
-- 1. A signed-in user no longer inserts or updates rows of `transcriptions`
--    through the REST interface (a row planted that way was served back by
--    the functions as the user's transcript); they still read and remove
--    their own. The functions write as the database's owner, always with the
--    caller's id from the verified token and never one from the request, and
--    read the caller's rows under the caller's row rules.
-- 2. The client's `Idempotency-Key` is kept with the transcription it
--    produced, one per user.
-- 3. `transcription_claims`: while a recording is being transcribed, its row
--    (user, digest) names the request doing it and until when. The same
--    recording arriving meanwhile waits for that request's transcription
--    instead of calling the provider again; a claim whose holder failed is
--    released, and one whose holder vanished lapses at `expires_at`.

drop policy "own transcriptions: insert" on public.transcriptions;
drop policy "own transcriptions: update" on public.transcriptions;
-- Also takes the column grants of the first migration.
revoke insert, update on public.transcriptions from anon, authenticated;

alter table public.transcriptions add column idempotency_key uuid;
create unique index transcriptions_user_idempotency_key_idx on public.transcriptions (user_id, idempotency_key)
    where idempotency_key is not null;

create table public.transcription_claims (
    user_id uuid not null references auth.users (id) on delete cascade,
    audio_sha256 text not null check (audio_sha256 ~ '^[0-9a-f]{64}$'),
    -- The request doing the work (a random id of its own).
    holder uuid not null,
    claimed_at timestamptz not null default now(),
    expires_at timestamptz not null,
    primary key (user_id, audio_sha256)
);

-- Nobody but the functions (the owner) sees or writes claims.
alter table public.transcription_claims enable row level security;
revoke all on public.transcription_claims from anon, authenticated;
