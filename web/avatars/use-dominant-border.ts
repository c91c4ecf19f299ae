// The border colour of a bordered group avatar: the dominant colour of the picture shown (the
// service's picture once loaded, else the built-in one); none while unknown or unreadable.
import { useEffect, useState, type CSSProperties } from "react";
import { api_base } from "../service/client/config";
import { group_avatar, service_avatar_address } from "./avatar-ids";
import { cached_avatar, load_avatar } from "./fetch-avatar";
import { known_picture_colour, picture_colour } from "./picture-colour";

async function shown_picture(avatar_id: number, base: string): Promise<string> {
  const { serviceId, fallback } = group_avatar(avatar_id);
  const address = serviceId === 1 ? null : service_avatar_address(serviceId, base);
  if (address === null) return fallback;
  return cached_avatar(address) ?? (await load_avatar(address).catch(() => fallback));
}

export function use_dominant_border(avatar_id: number, base: string = api_base()): CSSProperties | undefined {
  const [colour, set_colour] = useState<string | null>(() => {
    const fallback = group_avatar(avatar_id).fallback;
    return known_picture_colour(fallback) ?? null;
  });
  useEffect(() => {
    let live = true;
    void shown_picture(avatar_id, base)
      .then(picture_colour)
      .then((c) => {
        if (live) set_colour(c);
      });
    return () => {
      live = false;
    };
  }, [avatar_id, base]);
  return colour === null ? undefined : { borderColor: colour };
}
