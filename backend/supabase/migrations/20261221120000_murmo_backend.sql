-- MURMO's tables: telemetry events and support tickets the desktop client
-- inserts with the user's token (through the REST interface), the
-- transcriptions the functions keep for a later correction, and the minimum
-- client version the functions accept.
--
-- Every user table has row-level security: a signed-in user inserts only
-- rows of their own and reads only their own. The functions write
-- transcriptions under the caller's identity too (they switch to the
-- `authenticated` role with the caller's claims), so these rules hold for
-- them as well.

create table public.client_events (
    id bigint generated always as identity primary key,
    created_at timestamptz not null default now(),
    -- Rows the client queued without a user (its drop records) get the
    -- inserting user's id.
    user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
    device_id text check (char_length(device_id) <= 200),
    app_version text check (char_length(app_version) <= 50),
    event_type text not null check (char_length(event_type) between 1 and 100),
    severity text not null default 'error' check (severity in ('info', 'warning', 'error')),
    message text not null default '' check (char_length(message) <= 2000),
    details jsonb not null default '{}'::jsonb check (jsonb_typeof(details) = 'object' and pg_column_size(details) <= 16384)
);

create index client_events_user_created_idx on public.client_events (user_id, created_at desc);
create index client_events_type_created_idx on public.client_events (event_type, created_at desc);

create table public.support_tickets (
    id bigint generated always as identity primary key,
    created_at timestamptz not null default now(),
    user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
    subject text not null check (char_length(subject) between 1 and 300),
    -- The user's message with their contact lines and the tail of the log.
    message text not null check (char_length(message) between 1 and 200000),
    status text not null default 'open' check (status in ('open', 'answered', 'closed'))
);

create index support_tickets_user_created_idx on public.support_tickets (user_id, created_at desc);
create index support_tickets_open_idx on public.support_tickets (created_at) where status = 'open';

-- What a transcription's correction is: not asked for, done with the
-- answer, left for transcribe_postprocess, or given up on.
create type public.correction_state as enum ('none', 'done', 'pending', 'failed');

create table public.transcriptions (
    id uuid primary key default gen_random_uuid(),
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    user_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
    source text not null check (source in ('transcribe', 'transcribe_stream')),
    session_id text check (char_length(session_id) <= 100),
    device_id text check (char_length(device_id) <= 200),
    app_version text check (char_length(app_version) <= 50),
    language text not null check (char_length(language) <= 20),
    stt_model text not null check (char_length(stt_model) <= 100),
    audio_duration_seconds double precision not null check (audio_duration_seconds >= 0),
    audio_sha256 text not null check (audio_sha256 ~ '^[0-9a-f]{64}$'),
    original_text text not null,
    corrected_text text,
    correction_state public.correction_state not null,
    correction_style text not null default 'neutro' check (char_length(correction_style) <= 50),
    format_mode text not null default 'balanced' check (char_length(format_mode) <= 50),
    domain_profile text not null default 'none' check (char_length(domain_profile) <= 100),
    corrector_model text check (char_length(corrector_model) <= 100),
    stt_ms integer,
    correction_ms integer,
    metadata jsonb not null default '{}'::jsonb check (jsonb_typeof(metadata) = 'object' and pg_column_size(metadata) <= 8192)
);

create index transcriptions_user_created_idx on public.transcriptions (user_id, created_at desc);
-- The same recording sent twice (an answer lost on the way) is found by its digest.
create index transcriptions_user_audio_idx on public.transcriptions (user_id, audio_sha256, created_at desc);
create index transcriptions_pending_idx on public.transcriptions (created_at) where correction_state = 'pending';

create table public.client_min_version (
    -- One row per platform the client runs on; 'all' applies to every client.
    platform text primary key default 'all' check (char_length(platform) <= 30),
    min_supported_version text not null check (min_supported_version ~ '^[0-9]+(\.[0-9]+){0,3}$'),
    -- Shown to the user; the functions use their own text when null.
    message text check (char_length(message) <= 500),
    updated_at timestamptz not null default now()
);

-- Row rules.
alter table public.client_events enable row level security;
alter table public.support_tickets enable row level security;
alter table public.transcriptions enable row level security;
alter table public.client_min_version enable row level security;

create policy "own events: insert" on public.client_events
    for insert to authenticated with check (user_id = (select auth.uid()));
create policy "own events: read" on public.client_events
    for select to authenticated using (user_id = (select auth.uid()));

create policy "own tickets: insert" on public.support_tickets
    for insert to authenticated with check (user_id = (select auth.uid()));
create policy "own tickets: read" on public.support_tickets
    for select to authenticated using (user_id = (select auth.uid()));

create policy "own transcriptions: insert" on public.transcriptions
    for insert to authenticated with check (user_id = (select auth.uid()));
create policy "own transcriptions: read" on public.transcriptions
    for select to authenticated using (user_id = (select auth.uid()));
create policy "own transcriptions: update" on public.transcriptions
    for update to authenticated using (user_id = (select auth.uid())) with check (user_id = (select auth.uid()));
create policy "own transcriptions: delete" on public.transcriptions
    for delete to authenticated using (user_id = (select auth.uid()));

create policy "minimum version: read" on public.client_min_version
    for select to anon, authenticated using (true);

-- Privileges: the project's default grants give anon and authenticated
-- everything on new tables; narrow them to what the rules above serve.
revoke all on public.client_events, public.support_tickets, public.transcriptions, public.client_min_version
    from anon, authenticated;
grant select, insert (user_id, device_id, app_version, event_type, severity, message, details)
    on public.client_events to authenticated;
grant select, insert (user_id, subject, message) on public.support_tickets to authenticated;
grant select, delete on public.transcriptions to authenticated;
grant insert (user_id, source, session_id, device_id, app_version, language, stt_model, audio_duration_seconds,
              audio_sha256, original_text, corrected_text, correction_state, correction_style, format_mode,
              domain_profile, corrector_model, stt_ms, correction_ms, metadata)
    on public.transcriptions to authenticated;
grant update (corrected_text, correction_state, correction_style, format_mode, domain_profile, corrector_model,
              correction_ms, updated_at)
    on public.transcriptions to authenticated;
grant select on public.client_min_version to anon, authenticated;
