// Avatar pictures: the built-in fallback at once, the service's picture once it has loaded.
import { useEffect, useRef, useState, type CSSProperties, type ImgHTMLAttributes, type ReactEventHandler } from "react";
import { api_base } from "../service/client/config";
import { avatar_id_of, builtin_avatar_index, group_avatar, service_avatar_address } from "./avatar-ids";
import { AVATAR_LAZY_MARGIN, loads_at_once, start_avatar_load } from "./avatar-loading";
import { cached_avatar, forget_avatar, load_avatar } from "./fetch-avatar";

type ImageAttributes = Omit<ImgHTMLAttributes<HTMLImageElement>, "src">;

const browser_timers = {
  setTimeout: (run: () => void, ms: number) => window.setTimeout(run, ms),
  clearTimeout: (timer: unknown) => window.clearTimeout(timer as number),
};

export type RemoteAvatarImageProps = ImageAttributes & {
  avatarId: number;
  apiBase?: string;
  fallback: string;
  onFallbackLoad?: ReactEventHandler<HTMLImageElement>;
};

/** The closest scrolling ancestor: lazy pictures count their 160 px from its visible area. */
function scroll_root(element: Element): Element | null {
  for (let node = element.parentElement; node && node !== document.body && node !== document.documentElement; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (/(auto|scroll)/.test(style.overflowY) || /(auto|scroll)/.test(style.overflowX)) return node;
  }
  return null;
}

const hidden = (style: CSSProperties | undefined): CSSProperties => ({ ...style, display: "none" });

export function RemoteAvatarImage(props: RemoteAvatarImageProps) {
  const address = service_avatar_address(props.avatarId, props.apiBase ?? api_base());
  // A new address starts afresh: nothing of another picture's state carries over.
  return <RemoteAvatarPicture key={address ?? "none"} {...props} address={address} />;
}

function RemoteAvatarPicture({
  address,
  avatarId: _avatar_id,
  apiBase: _api_base,
  fallback,
  style,
  alt,
  loading,
  onError,
  onLoad,
  onFallbackLoad,
  ...rest
}: RemoteAvatarImageProps & { address: string | null }) {
  const fallback_ref = useRef<HTMLImageElement>(null);
  const [picture, set_picture] = useState<string | undefined>(() => (address ? cached_avatar(address) : undefined));
  const [shown, set_shown] = useState(false);
  const [due, set_due] = useState(false);

  useEffect(() => {
    if (!address || picture !== undefined || due) return;
    const element = fallback_ref.current;
    const has_observer = typeof IntersectionObserver !== "undefined";
    if (loads_at_once(loading, has_observer, element !== null)) {
      set_due(true);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) {
          observer.disconnect();
          set_due(true);
        }
      },
      { root: scroll_root(element!), rootMargin: AVATAR_LAZY_MARGIN },
    );
    observer.observe(element!);
    return () => observer.disconnect();
  }, [address, picture, due, loading]);

  useEffect(() => {
    if (!address || !due || picture !== undefined) return;
    return start_avatar_load(address, set_picture, { load: load_avatar, ...browser_timers });
  }, [address, due, picture]);

  return (
    <>
      <img
        {...rest}
        ref={fallback_ref}
        src={fallback}
        alt={shown ? "" : alt}
        loading={loading}
        style={shown ? hidden(style) : style}
        onLoad={address ? onFallbackLoad : onLoad}
        onError={address ? undefined : onError}
      />
      {address && picture !== undefined && (
        <img
          {...rest}
          src={picture}
          alt={shown ? alt : ""}
          loading="eager"
          style={shown ? style : hidden(style)}
          onLoad={(event) => {
            set_shown(true);
            onLoad?.(event);
          }}
          onError={(event) => {
            forget_avatar(address, picture);
            set_shown(false);
            set_picture(undefined);
            onError?.(event);
          }}
        />
      )}
    </>
  );
}

export type AvatarIdImageProps = ImageAttributes & {
  avatarId?: number;
  apiBase?: string;
  onFallbackLoad?: ReactEventHandler<HTMLImageElement>;
};

/** A user's picture, falling back to the built-in picture its id carries. */
export function UserAvatarImage({ avatarId = 1, apiBase, ...rest }: AvatarIdImageProps) {
  const base = apiBase ?? api_base();
  return (
    <RemoteAvatarImage
      key={`${avatarId}@${base}`}
      {...rest}
      avatarId={avatarId}
      apiBase={base}
      fallback={`/user-avatars/${builtin_avatar_index(avatarId)}.jpg`}
    />
  );
}

/** A group's picture: the service is asked only for ids that carry a group fallback. */
export function GroupAvatarImage({ avatarId = 1, apiBase, ...rest }: AvatarIdImageProps) {
  const base = apiBase ?? api_base();
  const { serviceId, fallback } = group_avatar(avatarId);
  return <RemoteAvatarImage key={`${avatarId}@${base}`} {...rest} avatarId={serviceId} apiBase={base} fallback={fallback} />;
}

/** An image of `src`; an address of the service's avatars shows as a user's avatar. */
export function AvatarImage({ src, ...rest }: ImageAttributes & { src: string }) {
  const base = api_base();
  const id = avatar_id_of(src, base);
  if (id === null) return <img {...rest} src={src} />;
  return <UserAvatarImage {...rest} avatarId={id} apiBase={base} />;
}
